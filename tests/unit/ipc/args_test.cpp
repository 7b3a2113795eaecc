/*
 * Tests how the IPC layer reads named arguments from a command's payload and how it words the
 * values it rejects. `describe_json_value` gives each JSON kind the phrase that error texts quote.
 * The `read_*` functions take a payload, a command name and a key, and return either the value or
 * a text naming the key, the command and the reason. The last test decodes a JSON body whose long
 * text is kept apart from the value. It checks that every reader reads that payload exactly as it
 * reads one built directly as a `Json` value.
 */
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include "lib/ipc/args.hpp"
#include "platform/util/json.hpp"
#include "platform/util/json_words.hpp"

namespace quorval::test {

using namespace quorval::ipc;
namespace {

// Scalars carry their value: integers and booleans in backticks, strings in double quotes with
// inner quotes and newlines escaped. Null, sequences and maps are named by kind alone. `1.0` keeps
// its decimal point, so a float is never worded as an integer. The largest unsigned 64-bit value
// prints in full rather than as a negative or floating number.
TEST(JsonWords, describe_each_kind_of_value_as_the_reader_words_it) {
  struct Case {
    Json value;
    const char* words;
  };
  const Case cases[] = {
      {Json(5), "integer `5`"},
      {Json(-12), "integer `-12`"},
      {Json(18446744073709551615ull), "integer `18446744073709551615`"},
      {Json(5.5), "floating point `5.5`"},
      {Json(1.0), "floating point `1.0`"},
      {Json(true), "boolean `true`"},
      {Json(false), "boolean `false`"},
      {Json("x"), "string \"x\""},
      {Json("a \"q\"\n"), "string \"a \\\"q\\\"\\n\""},
      {Json(nullptr), "null"},
      {Json::array({1, 2}), "sequence"},
      {Json::object(), "map"},
  };
  // The rows carry no label, so on failure the dumped value names the case that differed.
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(c.value), c.words) << c.value.dump();
}

// Each row's reader runs once, while the table is built, and its result is stored in `got`. The
// loop at the end only compares. Every error starts with "invalid args `key` for command `cmd`: "
// followed by the reader's reason.
TEST(ArgumentReaders, answer_each_unreadable_argument_with_its_exact_text) {
  // A bytes payload stands for a call whose body was not JSON. Every reader refuses it with the
  // "used a bytes payload" reason rather than reporting the key as missing.
  const IpcPayload bytes = Bytes{1, 2, 3};
  struct Case {
    const char* what;
    IpcPayload payload;
    Result<std::string> got;
    const char* text;
  };
  auto text = [](const IpcPayload& p) { return read_text(p, "notify", "title"); };
  auto optional = [](const IpcPayload& p) -> Result<std::string> {
    auto v = read_optional_text(p, "notify", "body");
    if (!v) return std::move(v).error();
    return v->value_or("<none>");
  };
  // Booleans are turned into "true" or "false" so that every reader fits the same
  // `Result<std::string>` column.
  auto boolean = [](const IpcPayload& p) -> Result<std::string> {
    auto v = read_boolean(p, "pick_files", "multiple");
    if (!v) return std::move(v).error();
    return std::string(*v ? "true" : "false");
  };
  // An empty object, so reading any key from it gives the "missing required key" reason.
  const Json j = Json::object();
  // The rows show several rules. A payload that is not an object reads as if the key were missing.
  // Key lookup is case-sensitive, so "Title" does not match "title". Null is a wrong type for
  // required readers but counts as absent for the optional one. The boolean reader does not accept
  // the string "true" or the integer 1.
  std::vector<Case> cases = {
      {"text present", Json{{"title", "Hi"}}, text(Json{{"title", "Hi"}}), "Hi"},
      {"text empty", Json{{"title", ""}}, text(Json{{"title", ""}}), ""},
      {"text missing", j, text(j), "invalid args `title` for command `notify`: command notify missing required key title"},
      {"text in a payload that is not an object", Json::array({"title"}), text(Json::array({"title"})),
       "invalid args `title` for command `notify`: command notify missing required key title"},
      {"text null", Json{{"title", nullptr}}, text(Json{{"title", nullptr}}),
       "invalid args `title` for command `notify`: invalid type: null, expected a string"},
      {"text as integer", Json{{"title", 5}}, text(Json{{"title", 5}}),
       "invalid args `title` for command `notify`: invalid type: integer `5`, expected a string"},
      {"text as float", Json{{"title", 5.5}}, text(Json{{"title", 5.5}}),
       "invalid args `title` for command `notify`: invalid type: floating point `5.5`, expected a string"},
      {"text as boolean", Json{{"title", true}}, text(Json{{"title", true}}),
       "invalid args `title` for command `notify`: invalid type: boolean `true`, expected a string"},
      {"text as sequence", Json{{"title", Json::array()}}, text(Json{{"title", Json::array()}}),
       "invalid args `title` for command `notify`: invalid type: sequence, expected a string"},
      {"text as map", Json{{"title", j}}, text(Json{{"title", j}}),
       "invalid args `title` for command `notify`: invalid type: map, expected a string"},
      {"key with other case", Json{{"Title", "x"}}, text(Json{{"Title", "x"}}),
       "invalid args `title` for command `notify`: command notify missing required key title"},
      {"text from bytes", bytes, text(bytes),
       "invalid args `title` for command `notify`: command notify expected a value for key title but the IPC call "
       "used a bytes payload"},
      {"optional present", Json{{"body", "b"}}, optional(Json{{"body", "b"}}), "b"},
      {"optional missing", j, optional(j), "<none>"},
      {"optional null", Json{{"body", nullptr}}, optional(Json{{"body", nullptr}}), "<none>"},
      {"optional as integer", Json{{"body", 7}}, optional(Json{{"body", 7}}),
       "invalid args `body` for command `notify`: invalid type: integer `7`, expected a string"},
      {"optional from bytes", bytes, optional(bytes),
       "invalid args `body` for command `notify`: command notify expected a value for key body but the IPC call "
       "used a bytes payload"},
      {"boolean true", Json{{"multiple", true}}, boolean(Json{{"multiple", true}}), "true"},
      {"boolean false", Json{{"multiple", false}}, boolean(Json{{"multiple", false}}), "false"},
      {"boolean missing", j, boolean(j),
       "invalid args `multiple` for command `pick_files`: command pick_files missing required key multiple"},
      {"boolean null", Json{{"multiple", nullptr}}, boolean(Json{{"multiple", nullptr}}),
       "invalid args `multiple` for command `pick_files`: invalid type: null, expected a boolean"},
      {"boolean as string", Json{{"multiple", "true"}}, boolean(Json{{"multiple", "true"}}),
       "invalid args `multiple` for command `pick_files`: invalid type: string \"true\", expected a boolean"},
      {"boolean as integer", Json{{"multiple", 1}}, boolean(Json{{"multiple", 1}}),
       "invalid args `multiple` for command `pick_files`: invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    // Success and failure are folded into one string, so a row's expected text can be either a
    // value or an error.
    std::string got = c.got.ok() ? c.got.value() : c.got.error_text();
    EXPECT_EQ(got, c.text) << c.what;
  }
}

// A long text that the payload keeps in the body is read as the same text, with the same error texts, as one
// held in the JSON value.
TEST(ArgumentReaders, read_a_text_kept_in_the_body_as_one_held_in_the_value) {
  // The text is `kKeptTextMinimum` ASCII characters followed by a multibyte UTF-8 sequence. Its
  // length reaches the kept-text threshold, and the equality checks below also require the
  // multibyte bytes to come back unchanged.
  const std::string long_text = std::string(kKeptTextMinimum, 'x') + "\xE2\x82\xAC";
  const std::string body = R"({"key":")" + long_text + R"("})";
  // The JSON content type makes the body parse as JSON. The `kept_text` assertion confirms the
  // long text was stored apart, so every comparison below goes through that path rather than the
  // plain value.
  auto kept = decode_payload("notify", "application/json", ByteBuffer::copy_of(body));
  ASSERT_TRUE(kept.ok());
  ASSERT_TRUE(kept->kept_text("key").has_value());
  const IpcPayload held = Json{{"key", long_text}};

  using Reader = std::function<std::string(const IpcPayload&)>;
  auto text_of = [](auto result) {
    if (!result) return "error: " + result.error_text();
    if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, std::optional<std::string>>)
      return result->value_or("<none>");
    else if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, std::vector<std::string>>)
      return std::to_string(result->size()) + " texts";
    else if constexpr (std::is_arithmetic_v<std::decay_t<decltype(*result)>>)
      return std::to_string(*result);
    else
      return std::string(*result);
  };
  // Readers that expect another type (boolean, number, unsigned, texts) must fail on both payloads
  // with identical texts. That requires the kept payload to describe its text in the same words as
  // the held one.
  const std::pair<const char*, Reader> readers[] = {
      {"text", [&](const IpcPayload& p) { return text_of(read_text(p, "notify", "key")); }},
      {"text view", [&](const IpcPayload& p) { return text_of(read_text_view(p, "notify", "key")); }},
      {"optional text", [&](const IpcPayload& p) { return text_of(read_optional_text(p, "notify", "key")); }},
      {"boolean", [&](const IpcPayload& p) { return text_of(read_boolean(p, "notify", "key")); }},
      {"number", [&](const IpcPayload& p) { return text_of(read_number(p, "notify", "key")); }},
      {"optional number", [&](const IpcPayload& p) {
         // `text_of` cannot render this reader's value, so only success versus the error text is
         // compared.
         auto read = read_optional_number(p, "notify", "key");
         return read ? std::string("number") : "error: " + read.error_text();
       }},
      {"unsigned", [&](const IpcPayload& p) { return text_of(read_unsigned(p, "notify", "key")); }},
      {"texts", [&](const IpcPayload& p) { return text_of(read_texts(p, "notify", "key")); }},
      {"filters", [&](const IpcPayload& p) {
         // As with optional numbers, only success versus the error text is compared.
         auto read = read_filters(p, "notify", "key");
         return read ? std::string("filters") : "error: " + read.error_text();
       }},
      {"member", [&](const IpcPayload& p) {
         // The outer check is for an error and the inner one for presence. A found member is
         // compared by its dump.
         auto member = find_member(p, "notify", "key");
         return member && *member ? (*member)->dump() : std::string("<none>");
       }},
  };
  // Both payloads go through the same reader, so no expected values are needed: any divergence
  // between the kept and the held reading fails here.
  for (const auto& [what, read] : readers) EXPECT_EQ(read(*kept), read(held)) << what;
  // `whole_json` must rebuild the full object, kept text included, equal to the `Json` held in the
  // other payload.
  EXPECT_EQ(kept->whole_json(), std::get<Json>(held));
}

}  // namespace
}  // namespace quorval::test
