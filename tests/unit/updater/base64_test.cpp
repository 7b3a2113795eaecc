#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "platform/util/base64.hpp"

namespace quorval::base64 {
namespace {

std::string decoded_text(std::string_view text) {
  auto r = decode(text);
  if (auto* e = std::get_if<DecodeError>(&r)) return "error: " + describe_for_payload(*e);
  auto& bytes = std::get<std::vector<std::uint8_t>>(r);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, EncodingPadsToWholeGroupsAndDecodesBack) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.plain), c.encoded);
    EXPECT_EQ(decoded_text(c.encoded), c.plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(decoded_text(encode(all)), all);
}

TEST(Base64, StrictDecoderReportsTheFirstFaultInThePayloadsWords) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"QQ", "error: Invalid padding"},
      {"QQ=", "error: Invalid padding"},
      {"QUJ", "error: Invalid padding"},
      {"QR==", "error: Invalid last symbol 0x52 ('R') at offset 1, decoded as 0b00010001."},
      {"QUJ=", "error: Invalid last symbol 0x4a ('J') at offset 2, decoded as 0b00001001."},
      {"QUJD\nREVG", "error: Invalid symbol 10, offset 4."},
      {"QUJD QUJD", "error: Invalid symbol 32, offset 4."},
      {"QUJDR", "error: Invalid input length: 5"},
      {"R", "error: Invalid input length: 1"},
      {"QU=I", "error: Invalid symbol 61, offset 2."},
      {"Q===", "error: Invalid symbol 61, offset 1."},
      {"QQ===", "error: Invalid symbol 61, offset 2."},
      {"QQ==QUJD", "error: Invalid symbol 61, offset 2."},
      {"=", "error: Invalid symbol 61, offset 0."},
      // A last character that is no symbol, in a text one longer than whole groups, is named first.
      {"QU!D@", "error: Invalid symbol 64, offset 4."},
      {"QU!DR", "error: Invalid symbol 33, offset 2."},
      // Characters are checked before the padding, the padding before the last symbol's bits.
      {"QR!", "error: Invalid symbol 33, offset 2."},
      {"QR=", "error: Invalid padding"},
      {"QQ==", "A"},
      {"QUI=", "AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded_text(c.text), c.expected) << c.text;
}

TEST(Base64, MinisignWordsNameTheLastSymbolByItsByteValue) {
  auto r = decode("QR==");
  ASSERT_TRUE(std::holds_alternative<DecodeError>(r));
  EXPECT_EQ(describe_for_minisign(std::get<DecodeError>(r)), "Invalid last symbol 82, offset 1.");
  auto length = decode("QUJDR");
  EXPECT_EQ(describe_for_minisign(std::get<DecodeError>(length)), "Invalid input length: 5");
}

}  // namespace
}  // namespace quorval::base64
