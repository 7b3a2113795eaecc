// The IPC layer reads the usual payload and writes every answer with readers and writers of its own, for
// speed on large calls; they must give what the JSON library gives, byte for byte, errors included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lib/ipc/handler.hpp"
#include "platform/util/fmt.hpp"
#include "platform/util/json.hpp"
#include "platform/util/json_text.hpp"

namespace quorval::test {

using namespace quorval::ipc;
namespace {

constexpr std::string_view kCommand = "plugin:path|basename";

// The library's reading of a body: the value's text, or the error text the page gets.
std::string library_reading(const std::string& body) {
  if (body.empty()) return "{}";
  try {
    return Json::parse(body).dump();
  } catch (const Json::parse_error& e) {
    return format(kInvalidJsonPayload, kCommand, std::to_string(e.byte));
  }
}

std::string shell_reading(const std::string& body) {
  auto payload = decode_payload(kCommand, "application/json", ByteBuffer::copy_of(body));
  if (!payload) return payload.error_text();
  return payload.value().whole_json().dump();
}

TEST(PayloadReader, reads_objects_of_strings_as_the_json_library_does_errors_included) {
  const std::string bodies[] = {
      R"({})",
      " \t\r\n{ \"path\" : \"/a/b\" , \"ext\":null,\"x\":true,\"y\":false } \n",
      R"({"path":"quote \" backslash \\ slash \/ b \b f \f n \n r \r t \t"})",
      R"({"path":"\u0041\u00e9\u20AC\uD83D\uDE00 \u0000 end"})",
      "{\"path\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\"}",
      R"({"a":"1","b":"2","a":"3"})",                       // a repeated key
      R"({"path":"x","n":1.5,"o":{"k":[1,2]}})",             // values the direct reader leaves to the library
      R"(["not", "an", "object"])",
      R"("text")",
      // Lone and broken surrogates, bad escapes.
      R"({"path":"\uD83D"})",
      R"({"path":"\uD83Dx"})",
      R"({"path":"\uD83D\u0041"})",
      R"({"path":"\uDE00"})",
      R"({"path":"\u12G4"})",
      R"({"path":"\q"})",
      // Malformed UTF-8: a stray continuation, an overlong form, a surrogate, beyond U+10FFFF, cut short.
      "{\"path\":\"a\x80\"}",
      "{\"path\":\"\xC0\xAF\"}",
      "{\"path\":\"\xED\xA0\x80\"}",
      "{\"path\":\"\xF4\x90\x80\x80\"}",
      "{\"path\":\"\xE2\x82\"}",
      "{\"path\":\"tab\there\"}",                            // a raw control character
      std::string("{\"path\":\"nul\0here\"}", 19),
      R"({"path":"x",})",
      R"({"path":"x"} trailing)",
      R"({"path" "x"})",
      R"({"path":tru})",
      "\xEF\xBB\xBF{\"path\":\"after a byte order mark\"}",
      // Arrays and objects of strings, booleans and null, as a file dialog's filters come.
      R"({"filters":[{"name":"CSV","extensions":["csv","txt"]},["All",["*"]]],"multiple":true})",
      R"({"filters":[],"o":{},"a":[[],{}]})",
      " { \"f\" : [ { \"name\" : \"x\" , \"extensions\" : [ ] } , [ \"y\" , [ \"z\" ] ] ] } ",
      R"({"o":{"k":"1","k":"2"},"a":[null,true,false,"\u00e9"]})",
      R"({"a":[[[[[[[["eight deep"]]]]]]]]})",                // past the direct reader's depth
      R"({"a":[1]})",
      R"({"a":["x",]})",
      R"({"a":["x" "y"]})",
      R"({"a":["x")",
      R"({"o":{"k" "v"}})",
      R"({"o":{"k":"v",}})",
      R"({"o":{5:"v"}})",
  };
  for (const auto& body : bodies) EXPECT_EQ(shell_reading(body), library_reading(body)) << body;
}

// A member's long string without escapes stays in the body; the value read is the same as the library's.
TEST(PayloadReader, keeps_a_long_plain_string_in_the_body_and_reads_the_same_value) {
  const std::string plain(kKeptTextMinimum, 'A');
  const std::string shorter(kKeptTextMinimum - 1, 'A');
  struct Case {
    std::string body;
    std::vector<std::string> kept;  // the members whose strings stay in the body
  };
  const Case cases[] = {
      {R"({"suggestedName":"a.bin","dataBase64":")" + plain + R"(","filters":[["All",["*"]]]})", {"dataBase64"}},
      {R"({"title":")" + plain + "\xC3\xA9" + R"(","body":")" + plain + R"("})", {"title", "body"}},
      {R"({"title":")" + shorter + R"("})", {}},
      {R"({"title":")" + plain + R"(\n"})", {}},                     // an escape: copied out, decoded
      {R"({"list":[")" + plain + R"("]})", {}},                       // not a member's own value
      {R"({"title":")" + plain + R"(","title":"short"})", {}},        // a repeated key keeps its last value
      {R"({"title":"short","title":")" + plain + R"("})", {"title"}},
      {R"({"title":")" + plain + R"(","n":1})", {}},                  // the library reads the payload
      {R"({"title":")" + plain + R"(","x":})", {}},                   // a fault after it
      {R"({"title":")" + plain + "\x80" + R"("})", {}},              // malformed UTF-8 in it
      {R"({"title":")" + plain, {}},                                  // no closing quote
  };
  for (const auto& c : cases) {
    const std::string what = c.body.substr(0, 20) + "..." + c.body.substr(c.body.size() - 20);
    EXPECT_EQ(shell_reading(c.body), library_reading(c.body)) << what;
    auto payload = decode_payload(kCommand, "application/json", ByteBuffer::copy_of(c.body));
    if (!payload) continue;
    for (const char* key : {"dataBase64", "title", "body", "list"}) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), key) != c.kept.end();
      EXPECT_EQ(payload->kept_text(key).has_value(), kept) << what << " " << key;
    }
  }
}

TEST(PayloadReader, reports_a_truncated_body_where_the_json_library_does) {
  const std::string whole = R"({"path":"a\"b\u00e9\uD83D\uDE00)" "\xE2\x82\xAC" R"(c","ext":null,"x":true})";
  for (std::size_t length = 1; length < whole.size(); ++length) {
    std::string body = whole.substr(0, length);
    EXPECT_EQ(shell_reading(body), library_reading(body)) << body;
  }
}

TEST(PayloadReader, refuses_nesting_past_the_bound_at_its_bracket_unless_a_syntax_error_comes_first) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::string with_strings = R"({"s":"[[{\"[","x":)";
  const Case cases[] = {
      {R"({"x":)" + deep + "}", format(kJsonPayloadTooDeep, kCommand, "128", "133")},
      // Brackets and escaped quotes inside strings are not nesting.
      {with_strings + deep + "}",
       format(kJsonPayloadTooDeep, kCommand, "128", std::to_string(with_strings.size() + 128))},
      {"\xEF\xBB\xBF" + deep, format(kJsonPayloadTooDeep, kCommand, "128", "132")},
      // A fault before the nesting goes too deep is the one told, where the library tells it.
      {R"({"x" 1, "y":)" + deep + "}", library_reading(R"({"x" 1, "y":)" + deep + "}")},
      {std::string(128, '[') + "x", library_reading(std::string(128, '[') + "x")},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_reading(c.body), c.expected) << c.body.substr(0, 24);
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(shell_reading(deepest), library_reading(deepest));
}

// Found by fuzzing: the library's reader throws a range error, not a syntax error, for a number too large
// for a double, which once escaped the handler and ended the shell.
TEST(PayloadReader, refuses_a_number_too_large_with_the_byte_where_it_stops) {
  EXPECT_EQ(shell_reading(R"({"x":1e999})"), format(kInvalidJsonPayload, kCommand, "10"));
  EXPECT_EQ(shell_reading(R"([55e6666, 1])"), format(kInvalidJsonPayload, kCommand, "8"));
}

// The library's answer text: compact, UTF-8 kept, invalid UTF-8 replaced by U+FFFD.
std::string library_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(AnswerWriter, writes_what_the_json_library_writes_invalid_utf8_replaced) {
  const std::string texts[] = {
      "",
      "plain text with \"quotes\" and \\ and / and \x7F",
      std::string("controls \b\f\n\r\t \x01\x1F \0 end", 23),
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "stray \x80 continuation",
      "overlong \xC0\xAF and \xE0\x80\xAF",
      "surrogate \xED\xA0\x80",
      "too high \xF4\x90\x80\x80 \xF5\x80",
      "cut \xE2\x82",
      "cut at the end \xF0\x9F\x98",
      "broken \xE2\x28\xA1 then \xF0\x9F\x41",
      "\xFF\xFE",
  };
  for (const auto& text : texts) EXPECT_EQ(json_text(Json(text)), library_text(Json(text))) << text;

  Json nested = Json::object();
  nested["name"] = "bad\xC3";
  nested["list"] = Json::array({1, -2, 3.25, true, nullptr, "x\ny", Json::object(), Json::array()});
  nested["bad\xFFkey"] = 18446744073709551615ull;
  EXPECT_EQ(json_text(nested), library_text(nested));
}

TEST(AnswerWriter, agrees_with_the_json_library_on_random_bytes) {
  // Bytes drawn mostly from the places where UTF-8 and escaping go wrong, long enough to span the writer's
  // eight-byte steps.
  const unsigned char alphabet[] = {'a', ' ', '"', '\\', 0x00, 0x1F, 0x7F, 0x80, 0xBF, 0xC2, 0xDF, 0xE0, 0xED,
                                    0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x90, 0x8F};
  std::mt19937 random(20240917);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 40, '\0');
    for (auto& ch : text) ch = static_cast<char>(alphabet[random() % sizeof alphabet]);
    ASSERT_EQ(json_text(Json(text)), library_text(Json(text))) << round;
  }
}

TEST(PayloadReader, agrees_with_the_json_library_on_random_strings) {
  const char* pieces[] = {"a", " ", "\\\"", "\\\\", "\\u00e9", "\\uD83D\\uDE00", "\\uDE00", "\\x", "\x80",
                          "\xC3\xA9", "\xE2\x82", "\t", "\"", "\xF0\x9F\x98\x80", "\\n", "\\u12"};
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string body = "{\"path\":\"";
    for (int n = static_cast<int>(random() % 12); n > 0; --n) body += pieces[random() % std::size(pieces)];
    body += "\"}";
    ASSERT_EQ(shell_reading(body), library_reading(body)) << body;
  }
}

}  // namespace
}  // namespace quorval::test
