/*
 * Checks read_file_filters, which reads a JSON list whose elements are either objects with name
 * and extensions or two-element arrays [name, extensions]. It also checks read_filters, which
 * takes the same list from a command's payload key and prefixes any fault with the argument and
 * command names. The cases pin the order of results, which keys are ignored and which fault is
 * reported first. They also require the text to be identical whether the list is read directly or
 * from a decoded JSON call body.
 */
#include <gtest/gtest.h>

#include "ipc_test_support.hpp"
#include "lib/ipc/args.hpp"
#include "lib/ipc/file_filters.hpp"
#include "platform/util/json.hpp"

namespace quorval::test {

using namespace quorval::ipc;
namespace {

// Renders the result so that order, empty names and empty lists show: a CSV filter with csv and
// txt gives "[CSV: csv txt]", and an empty name with no extensions gives "[:]". A failure gives
// its error text after "error: ".
std::string read_as_text(const char* json) {
  auto filters = read_file_filters(Json::parse(json));
  if (!filters) return "error: " + filters.error_text();
  std::string out;
  for (const auto& f : *filters) {
    out += "[" + f.name + ":";
    for (const auto& e : f.extensions) out += " " + e;
    out += "]";
  }
  return out;
}

TEST(FileFilterReader, reads_both_forms_in_order_and_ignores_other_keys) {
  struct Case {
    const char* json;
    const char* read;
  };
  // Both forms can be mixed in one list and keep their order; unknown keys such as mimeTypes or an
  // empty key are skipped whatever their value.
  const Case cases[] = {
      {"[]", ""},
      {R"([{"name":"CSV","extensions":["csv","txt"]}])", "[CSV: csv txt]"},
      {R"([["CSV",["csv","txt"]]])", "[CSV: csv txt]"},
      {R"([{"extensions":[],"name":""}])", "[:]"},
      {R"([{"name":"Any","extensions":["*"],"mimeTypes":5,"":null}])", "[Any: *]"},
      {R"([["Images",["png","jpg"]],{"name":"All","extensions":["*"]},["Text",[]]])",
       "[Images: png jpg][All: *][Text:]"},
      {R"([{"name":"Unicode ✓","extensions":["naïve"]}])", "[Unicode ✓: naïve]"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_as_text(c.json), c.read) << c.json;
}

TEST(FileFilterReader, names_the_first_fault_in_the_readers_words) {
  struct Case {
    const char* json;
    const char* text;
  };
  // Where an element has two faults, the one named shows the reading order. In an object, an
  // extensions fault wins over a bad name, yet a missing name wins over missing extensions. In an
  // array, each element's type is checked before any extra length, so ["CSV","csv","extra"]
  // reports the string, not the length.
  const Case cases[] = {
      // The list itself.
      {"null", "invalid type: null, expected a sequence"},
      {R"({"name":"CSV","extensions":["csv"]})", "invalid type: map, expected a sequence"},
      {R"("csv")", "invalid type: string \"csv\", expected a sequence"},
      {"5", "invalid type: integer `5`, expected a sequence"},
      // An element that is neither form.
      {R"(["csv"])", "invalid type: string \"csv\", expected struct FileFilter"},
      {"[null]", "invalid type: null, expected struct FileFilter"},
      {"[true]", "invalid type: boolean `true`, expected struct FileFilter"},
      {"[1.5]", "invalid type: floating point `1.5`, expected struct FileFilter"},
      // The object form: "extensions" is examined before "name", missing "name" reported before missing
      // "extensions".
      {"[{}]", "missing field `name`"},
      {R"([{"name":"CSV"}])", "missing field `extensions`"},
      {R"([{"extensions":["csv"]}])", "missing field `name`"},
      {R"([{"name":5,"extensions":5}])", "invalid type: integer `5`, expected a sequence"},
      {R"([{"name":5,"extensions":["csv"]}])", "invalid type: integer `5`, expected a string"},
      {R"([{"name":null,"extensions":["csv"]}])", "invalid type: null, expected a string"},
      {R"([{"name":"CSV","extensions":"csv"}])", "invalid type: string \"csv\", expected a sequence"},
      {R"([{"name":"CSV","extensions":null}])", "invalid type: null, expected a sequence"},
      {R"([{"name":"CSV","extensions":["csv",7]}])", "invalid type: integer `7`, expected a string"},
      {R"([{"name":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"extensions":[1]}])", "invalid type: integer `1`, expected a string"},
      // The array form, read element by element.
      {"[[]]", "invalid length 0, expected struct FileFilter with 2 elements"},
      {R"([["CSV"]])", "invalid length 1, expected struct FileFilter with 2 elements"},
      {"[[5]]", "invalid type: integer `5`, expected a string"},
      {R"([["CSV",["csv"],"extra"]])", "invalid length 3, expected fewer elements in array"},
      {R"([["CSV",["csv"],1,2]])", "invalid length 4, expected fewer elements in array"},
      {R"([["CSV","csv","extra"]])", "invalid type: string \"csv\", expected a sequence"},
      {R"([[5,["csv"],"extra"]])", "invalid type: integer `5`, expected a string"},
      {R"([["CSV",[false]]])", "invalid type: boolean `false`, expected a string"},
      {R"([["CSV",{}]])", "invalid type: map, expected a sequence"},
      // The first fault of the list ends the reading.
      {R"([{"name":"A","extensions":[]},["B"],{}])", "invalid length 1, expected struct FileFilter with 2 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_as_text(c.json), std::string("error: ") + c.text) << c.json;
    // The same text from a call's body, whichever of the payload's readers takes it.
    const std::string body = std::string(R"({"multiple":false,"filters":)") + c.json + "}";
    // Every body is valid JSON, so decoding succeeds and the fault surfaces only when read_filters
    // reads the key.
    auto payload = decode_payload("pick_files", "application/json", ByteBuffer::copy_of(body));
    ASSERT_TRUE(payload.ok()) << body;
    auto read = read_filters(*payload, "pick_files", "filters");
    ASSERT_FALSE(read.ok()) << body;
    EXPECT_EQ(read.error_text(), std::string("invalid args `filters` for command `pick_files`: ") + c.text) << body;
  }
}

TEST(FileFilterReader, is_wrapped_in_the_argument_error_of_its_command) {
  struct Case {
    IpcPayload payload;
    const char* command;
    const char* text;
  };
  // A missing key, a null value, a wrong inner length and a bytes payload in place of JSON each
  // come back inside the same argument error, naming whichever command was passed in.
  const Case cases[] = {
      {Json::object(), "pick_files", "invalid args `filters` for command `pick_files`: command pick_files missing "
                                     "required key filters"},
      {Json{{"filters", nullptr}}, "save_file",
       "invalid args `filters` for command `save_file`: invalid type: null, expected a sequence"},
      {Json{{"filters", Json::array({Json::array({"CSV"})})}}, "pick_files",
       "invalid args `filters` for command `pick_files`: invalid length 1, expected struct FileFilter with 2 "
       "elements"},
      {Bytes{1}, "save_file",
       "invalid args `filters` for command `save_file`: command save_file expected a value for key filters but the "
       "IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    auto read = read_filters(c.payload, c.command, "filters");
    ASSERT_FALSE(read.ok()) << c.text;
    // The whole message must match exactly, so nothing may be appended after the inner reader's
    // text.
    EXPECT_EQ(read.error_text(), c.text);
  }
}

}  // namespace
}  // namespace quorval::test
