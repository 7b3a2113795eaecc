/*
 * Tests the base64 encoder and the strict decoder. encode pads to whole four-character groups, and
 * encode_into writes into a caller's buffer sized with encoded_size, which also works piece by
 * piece at three-byte boundaries. decode returns either the bytes or a DecodeError, and
 * describe_for_payload and describe_for_minisign turn an error into text. The tests pin that text
 * and the order in which faults are reported, checking the fast encoder against a plain reference
 * over every length up to 100.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <variant>

#include "platform/util/base64.hpp"

namespace quorval::base64 {
namespace {

// Flattens either outcome into one string, so a single EXPECT_EQ covers both bytes and errors.
std::string decoded_text(std::string_view text) {
  auto r = decode(text);
  if (auto* e = std::get_if<DecodeError>(&r)) return "error: " + describe_for_payload(*e);
  auto& bytes = std::get<std::vector<std::uint8_t>>(r);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, encoding_pads_to_whole_groups_and_decodes_back) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.plain), c.encoded);
    EXPECT_EQ(decoded_text(c.encoded), c.plain);
  }
  std::string all;
  // All 256 byte values round-trip.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(decoded_text(encode(all)), all);
}

TEST(Base64, encoder_gives_the_test_vectors_of_rfc4648) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(encode(std::string_view(plain)), encoded) << plain;
    EXPECT_EQ(decoded_text(encoded), plain) << encoded;
  }
}

// Bytes that look random, the same on every run.
std::string pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
  // One linear congruential step per byte, whose top 8 bits of state become the byte.
  std::string bytes(size, '\0');
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// A plain encoder, three bytes at a time, against which the fast one is checked.
std::string reference_encode(std::string_view bytes) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes are packed big-endian into 24 bits and read back as four 6-bit indices.
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    // A missing second or third byte turns its place into padding: one byte 'A' (0x41) gives n =
    // 0x410000, indices 16 and 16, so "QQ==".
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

TEST(Base64, every_length_round_trips_and_parts_of_whole_groups_encode_as_one_text) {
  for (std::size_t size = 0; size <= 100; ++size) {
    // Seeding with the size makes each length's bytes differ while repeating on every run.
    std::string bytes = pseudo_random_bytes(size, static_cast<std::uint32_t>(size));
    std::string text = encode(bytes);
    ASSERT_EQ(text, reference_encode(bytes)) << size;
    ASSERT_EQ(text.size(), encoded_size(size));
    ASSERT_EQ(decoded_text(text), bytes) << size;
    // Parts that are multiples of three bytes, then the rest, written one after the other.
    for (std::size_t cut = 0; cut <= size; cut += 3) {
      // The buffer is filled with '?' so that any place left unwritten shows in the comparison.
      std::string parts(encoded_size(size), '?');
      const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
      // cut is a multiple of three, so the first part ends on a group boundary, and the second
      // part starts at encoded_size(cut), for example 4 characters in when cut is 3.
      encode_into({data, cut}, parts.data());
      encode_into({data + cut, size - cut}, parts.data() + encoded_size(cut));
      ASSERT_EQ(parts, text) << size << " cut at " << cut;
    }
  }
}

TEST(Base64, a_fault_anywhere_in_a_long_text_is_named_at_its_place) {
  const std::string text = encode(pseudo_random_bytes(60, 7));  // 80 characters, no padding
  ASSERT_EQ(text.size(), 80u);
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Each bad character, NUL and 0xFF included, is reported with its byte value and its offset.
    for (char bad : {'!', ' ', '\n', '-', '_', '\0', '\xff'}) {
      std::string broken = text;
      broken[at] = bad;
      EXPECT_EQ(decoded_text(broken), "error: Invalid symbol " + std::to_string(static_cast<std::uint8_t>(bad)) +
                                          ", offset " + std::to_string(at) + ".")
          << at;
    }
    // An "=" may only close the text: before the last group's third place it is a misplaced symbol.
    std::string padded = text;
    padded[at] = '=';
    // Places 78 and 79 are skipped: there a = can be padding, and the outcome depends on the rest
    // of the group.
    if (at < 78) {
      EXPECT_EQ(decoded_text(padded), "error: Invalid symbol 61, offset " + std::to_string(at) + ".") << at;
    }
  }
  // The same faults in the last group, and in a text that ends in padding.
  EXPECT_EQ(decoded_text(text.substr(0, 76) + "QQ=A"), "error: Invalid symbol 61, offset 78.");
  // R is 17 = 0b010001, and its low four bits 0001 are not zero, so it cannot close a one-byte
  // group.
  EXPECT_EQ(decoded_text(text.substr(0, 76) + "QR=="),
            "error: Invalid last symbol 0x52 ('R') at offset 77, decoded as 0b00010001.");
  // J is 9 = 0b001001, and its low two bits 01 are not zero, so it cannot close a two-byte group.
  EXPECT_EQ(decoded_text(text.substr(0, 76) + "QUJ="),
            "error: Invalid last symbol 0x4a ('J') at offset 78, decoded as 0b00001001.");
  EXPECT_EQ(decoded_text(text + "QQ=="), pseudo_random_bytes(60, 7) + "A");
  EXPECT_EQ(decoded_text(text + "QUI="), pseudo_random_bytes(60, 7) + "AB");
  // A lone symbol followed by three = fails at the first =, offset 81.
  EXPECT_EQ(decoded_text(text + "Q==="), "error: Invalid symbol 61, offset 81.");
  EXPECT_EQ(decoded_text(text + "===="), "error: Invalid symbol 61, offset 80.");
  // Two symbols without their padding are refused as a padding fault, not a length fault.
  EXPECT_EQ(decoded_text(text + "QQ"), "error: Invalid padding");
  // 81 is one more than whole groups, a length that is refused as such once every character is a
  // symbol.
  EXPECT_EQ(decoded_text(text + "Q"), "error: Invalid input length: 81");
  EXPECT_EQ(decoded_text(text + "!"), "error: Invalid symbol 33, offset 80.");
  // The bad first character is named, although the length is also wrong.
  EXPECT_EQ(decoded_text("!" + text + "Q"), "error: Invalid symbol 33, offset 0.");
}

TEST(Base64, only_a_last_symbol_whose_unused_bits_are_zero_closes) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t value = 0; value < 64; ++value) {
    // value runs over all 64 symbols, and symbol is the one with that index.
    const char symbol = alphabet[value];
    // Two symbols carry one byte: the second's four low bits carry none.
    std::string two = std::string("Q") + symbol + "==";
    // Three symbols carry two bytes: the third's two low bits carry none.
    std::string three = std::string("QU") + symbol + "=";
    auto bits = [&] {
      std::string b = "0b";
      // Writes value as eight binary digits, the form the error text uses.
      for (int bit = 7; bit >= 0; --bit) b += ((value >> bit) & 1) ? '1' : '0';
      return b;
    }();
    auto refused = [&](std::size_t offset) {
      char hex[5];
      // Writes the symbol's byte as two hex digits after 0x.
      std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(symbol));
      return "error: Invalid last symbol " + std::string(hex) + " ('" + symbol + "') at offset " +
             std::to_string(offset) + ", decoded as " + bits + ".";
    };
    // 0x0f masks the four bits that the second of two symbols carries beyond the byte: value 16
    // (Q) passes, and 17 (R) is refused.
    if (value & 0x0f) {
      EXPECT_EQ(decoded_text(two), refused(1)) << two;
    } else {
      EXPECT_EQ(decoded_text(two).size(), 1u) << two;
    }
    // 0x03 masks the two unused bits of the third of three symbols: 8 (I) passes, and 9 (J) is
    // refused.
    if (value & 0x03) {
      EXPECT_EQ(decoded_text(three), refused(2)) << three;
    } else {
      EXPECT_EQ(decoded_text(three).size(), 2u) << three;
    }
  }
}

// The rows pin which fault wins. A bad character comes before padding and length faults, and in a
// text one longer than whole groups its last character is checked first: QU!D@ names the @ at 4
// before the ! at 2. Padding comes before the last symbol's unused bits, so QR= is a padding fault
// although R has bits set.
TEST(Base64, strict_decoder_reports_the_first_fault_in_the_payloads_words) {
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
      {"", ""},
      {"QUJD=", "error: Invalid symbol 61, offset 4."},
      {"QUJDQQ=", "error: Invalid padding"},
      {"QUJDQ=", "error: Invalid symbol 61, offset 5."},
      {"QUJD\r\n", "error: Invalid symbol 13, offset 4."},
      {"QUJDQUJD QQ==", "error: Invalid symbol 32, offset 8."},
      // A last character that is no symbol in a text one longer than whole groups comes before an earlier one.
      {"QU!DQUJD@", "error: Invalid symbol 64, offset 8."},
  };
  // Each text is decoded on its own and compared with its first reported fault.
  for (const auto& c : cases) EXPECT_EQ(decoded_text(c.text), c.expected) << c.text;
}

TEST(Base64, minisign_words_name_the_last_symbol_by_its_byte_value) {
  auto r = decode("QR==");
  ASSERT_TRUE(std::holds_alternative<DecodeError>(r));
  // The minisign wording gives the symbol's byte in decimal, 82 for R, and leaves out the bits.
  EXPECT_EQ(describe_for_minisign(std::get<DecodeError>(r)), "Invalid last symbol 82, offset 1.");
  auto length = decode("QUJDR");
  // A length fault reads the same in both wordings.
  EXPECT_EQ(describe_for_minisign(std::get<DecodeError>(length)), "Invalid input length: 5");
}

}  // namespace
}  // namespace quorval::base64
