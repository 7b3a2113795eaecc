/*
 * Tests the reading of the runtime's output. LineAssembler cuts raw output blocks into lines, and
 * parse_ready_line accepts a line only when it is a well-formed ready announcement with a port
 * from 1 to 65535 and a non-empty token, written as an object or as a three-element array. A
 * parameterized table of named cases drives the parser. The other tests feed the assembler blocks
 * and take lines out with next and finish. The UTF-8 helpers that make paths printable are checked
 * at the end.
 */
#include <gtest/gtest.h>

#include "platform/util/utf8.hpp"
#include "sidecar/ready_line.hpp"

namespace quorval::test {

using namespace quorval::sidecar;
namespace {

// One parser case: name becomes the test's suffix, and nullopt means the line must be refused.
struct LineCase {
  const char* name;
  std::string line;
  std::optional<ReadyLine> expected;
};

// Builds the expected value of each accepting case.
std::optional<ReadyLine> ready(std::uint16_t port, std::string token) { return ReadyLine{port, std::move(token)}; }

// Each LineCase value becomes one instance of the test below.
class ReadyLineParsing : public testing::TestWithParam<LineCase> {};

TEST_P(ReadyLineParsing, reads_only_well_formed_ready_lines) {
  const auto& c = GetParam();
  // The line is printed on failure, because the case name alone does not show its bytes.
  EXPECT_EQ(parse_ready_line(c.line), c.expected) << c.line;
}

// The table spells out the acceptance rules. White space, including Unicode white space and a
// trailing carriage return, may surround the value. Members may come in any order, and unknown
// ones are skipped however deeply they nest. event must be exactly "ready", port an integer from 1
// to 65535 with no fraction or exponent, and token a non-empty string whose escapes decode to
// valid text. A repeated port or event, trailing text, and arrays other than ["ready", port,
// token] are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadyLineParsing,
    testing::Values(
        LineCase{"plain", R"({"event":"ready","port":4242,"token":"abc"})", ready(4242, "abc")},
        LineCase{"members_in_any_order", R"({"token":"t","port":1,"event":"ready"})", ready(1, "t")},
        LineCase{"highest_port", R"({"event":"ready","port":65535,"token":"t"})", ready(65535, "t")},
        LineCase{"blanks_and_tabs_around", " \t{\"event\":\"ready\",\"port\":7,\"token\":\"t\"}\t \r",
                 ready(7, "t")},
        LineCase{"unicode_white_space_around",
                 "\xC2\xA0\xE3\x80\x80{\"event\":\"ready\",\"port\":7,\"token\":\"t\"}\xE2\x80\xA8\xC2\x85",
                 ready(7, "t")},
        LineCase{"extra_members_of_any_kind",
                 R"({"v":[1,{"a":null}],"event":"ready","x":{"y":[true,2.5,-1]},"port":9,"token":"t","z":null})",
                 ready(9, "t")},
        // The reader keeps no document and does not recurse: nesting costs only its bytes.
        LineCase{"skipped_member_nested_30000_deep",
                 R"({"event":"ready","x":)" + std::string(30000, '[') + std::string(30000, ']') + R"(,"port":9,"token":"t"})",
                 ready(9, "t")},
        LineCase{"token_nested_30000_deep",
                 R"({"event":"ready","port":9,"token":)" + std::string(30000, '[') + std::string(30000, ']') + "}",
                 std::nullopt},
        LineCase{"skipped_member_given_twice", R"({"x":1,"x":2,"event":"ready","port":9,"token":"t"})",
                 ready(9, "t")},
        LineCase{"token_with_escapes", R"({"event":"ready","port":9,"token":"a\"b\u00e9"})", ready(9, "a\"b\xC3\xA9")},
        LineCase{"array_form", R"(["ready",5000,"tok"])", ready(5000, "tok")},
        LineCase{"event_in_other_case", R"({"event":"Ready","port":4242,"token":"t"})", std::nullopt},
        LineCase{"other_event", R"({"event":"started","port":4242,"token":"t"})", std::nullopt},
        LineCase{"port_zero", R"({"event":"ready","port":0,"token":"t"})", std::nullopt},
        LineCase{"port_too_large", R"({"event":"ready","port":65536,"token":"t"})", std::nullopt},
        LineCase{"port_negative", R"({"event":"ready","port":-1,"token":"t"})", std::nullopt},
        LineCase{"port_fractional", R"({"event":"ready","port":5000.5,"token":"t"})", std::nullopt},
        LineCase{"port_with_exponent", R"({"event":"ready","port":5e3,"token":"t"})", std::nullopt},
        LineCase{"port_huge", R"({"event":"ready","port":123456789012345678901234,"token":"t"})", std::nullopt},
        LineCase{"port_as_string", R"({"event":"ready","port":"5000","token":"t"})", std::nullopt},
        LineCase{"port_null", R"({"event":"ready","port":null,"token":"t"})", std::nullopt},
        LineCase{"token_empty", R"({"event":"ready","port":5000,"token":""})", std::nullopt},
        LineCase{"token_null", R"({"event":"ready","port":5000,"token":null})", std::nullopt},
        LineCase{"token_number", R"({"event":"ready","port":5000,"token":5})", std::nullopt},
        LineCase{"event_missing", R"({"port":5000,"token":"t"})", std::nullopt},
        LineCase{"port_given_twice", R"({"event":"ready","port":5000,"port":5001,"token":"t"})", std::nullopt},
        LineCase{"event_given_twice", R"({"event":"ready","event":"ready","port":5000,"token":"t"})", std::nullopt},
        LineCase{"text_after_the_object", R"({"event":"ready","port":5000,"token":"t"} x)", std::nullopt},
        LineCase{"second_value_after_the_object", R"({"event":"ready","port":5000,"token":"t"}{})", std::nullopt},
        LineCase{"array_too_short", R"(["ready",5000])", std::nullopt},
        LineCase{"array_too_long", R"(["ready",5000,"t",1])", std::nullopt},
        LineCase{"array_in_other_order", R"([5000,"ready","t"])", std::nullopt},
        LineCase{"not_json", "listening on 5000", std::nullopt},
        LineCase{"a_bare_string", R"("ready")", std::nullopt},
        LineCase{"empty", "", std::nullopt},
        LineCase{"lone_surrogate_in_token", R"({"event":"ready","port":5000,"token":"\ud800"})", std::nullopt}),
    [](const testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

// Takes every complete line the assembler holds; a partial line stays inside it.
std::vector<LineAssembler::Line> drain(LineAssembler& a) {
  std::vector<LineAssembler::Line> out;
  while (auto l = a.next()) out.push_back(*l);
  return out;
}

TEST(LineAssembler, joins_a_line_split_across_blocks_and_removes_its_line_ending) {
  LineAssembler a;
  // A block that ends mid-line yields nothing until the rest arrives.
  a.feed("{\"event\":\"re");
  EXPECT_TRUE(drain(a).empty());
  // The second block completes the first line and also holds a whole second one.
  a.feed("ady\"}\r\nnext\r\r\n");
  auto lines = drain(a);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].bytes, "{\"event\":\"ready\"}");
  EXPECT_EQ(lines[1].bytes, "next\r");  // only one carriage return goes with the line feed
}

TEST(LineAssembler, gives_the_last_line_without_line_feed_at_end_of_output_once) {
  LineAssembler a;
  // The first line feed closes "first", while "last\r" has none and stays held.
  a.feed("first\nlast\r");
  EXPECT_EQ(drain(a).size(), 1u);
  // At end of output, finish hands out the held partial line.
  auto last = a.finish();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->bytes, "last\r");  // a carriage return stays when no line feed follows it
  // Nothing is held any more, so a second finish returns empty.
  EXPECT_FALSE(a.finish());
}

TEST(LineAssembler, skips_an_over_long_line_and_keeps_reading_after_it) {
  // With a limit of 16, a line of 15 bytes plus its line feed fits, and a line of 16 bytes plus
  // its line feed does not.
  LineAssembler a(16);
  a.feed(std::string(10, 'x'));
  a.feed(std::string(10, 'x'));  // over the limit before its line feed arrives
  // 20 bytes have passed the limit, yet the line is not reported until its line feed arrives.
  EXPECT_TRUE(drain(a).empty());
  a.feed(std::string(100, 'y') + "\nshort\n" + std::string(15, 'z') + "\n" + std::string(16, 'w') + "\n");
  auto lines = drain(a);
  // The over-long line is reported once, flagged too_long, and reading goes on with the next line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].too_long);
  EXPECT_EQ(lines[1].bytes, "short");
  EXPECT_FALSE(lines[2].too_long);  // exactly the limit with its line feed
  EXPECT_TRUE(lines[3].too_long);
}

// Cutting output into lines costs time linear in its size, however many lines a block holds: one block of
// 8 MiB of empty lines is 8 million lines (a buffer erased from the front for each of them would move some
// 32 TiB), and a line that goes on in the next block is still whole.
TEST(LineAssembler, cuts_a_block_of_millions_of_lines_in_time_linear_in_its_size) {
  // 8 << 20 line feeds make 8,388,608 empty lines in one block.
  constexpr std::size_t kLines = std::size_t{8} << 20;
  LineAssembler a;
  // The block ends in "par", a line that goes on in the next block.
  a.feed(std::string(kLines, '\n') + "par");
  std::size_t count = 0, non_empty = 0;
  // Each next gives one empty line; none may carry bytes from the end of the block.
  while (auto line = a.next()) {
    ++count;
    non_empty += line->bytes.empty() ? 0 : 1;
  }
  EXPECT_EQ(count, kLines);
  EXPECT_EQ(non_empty, 0u);
  // The held "par" is joined with this block's "tial".
  a.feed("tial\n");
  auto last = a.next();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->bytes, "partial");
}

TEST(Utf8, rejects_overlong_forms_surrogates_and_cut_sequences) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  // The bad inputs are overlong encodings, a surrogate, a code point above U+10FFFF, a sequence
  // cut short, a byte that never occurs in UTF-8 and a lone continuation byte.
  for (std::string bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\xFF", "\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
}

TEST(Utf8, shows_each_ill_formed_part_as_one_replacement_character) {
  // The literal is split so that b is not read as part of the \xFF hex escape.
  EXPECT_EQ(lossy_utf8("/opt/a\xFF" "b"), "/opt/a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("\xE2\x82x"), "\xEF\xBF\xBDx");          // a cut-short sequence is one character
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // bytes that start nothing are one each
  EXPECT_EQ(lossy_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
}

}  // namespace
}  // namespace quorval::test
