#include "platform/util/base64.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "platform/util/ascii.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::base64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::string_view kInvalidSymbol = "Invalid symbol {}, offset {}.";
constexpr std::string_view kInvalidLength = "Invalid input length: {}";
constexpr std::string_view kInvalidPadding = "Invalid padding";
constexpr std::string_view kPayloadInvalidLastSymbol = "Invalid last symbol {} ('{}') at offset {}, decoded as {}.";
constexpr std::string_view kMinisignInvalidLastSymbol = "Invalid last symbol {}, offset {}.";

constexpr std::uint8_t kNotASymbol = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kNotASymbol;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kTable = make_table();

std::uint8_t symbol_value(char c) { return kTable[static_cast<unsigned char>(c)]; }

DecodeError invalid_symbol(std::string_view text, std::size_t offset) {
  return {.kind = DecodeError::Kind::InvalidSymbol, .byte = static_cast<std::uint8_t>(text[offset]), .offset = offset};
}

}  // namespace

namespace {

// Two characters for every twelve bits, as one 16-bit store: the first character in the low byte.
constexpr std::array<std::uint16_t, 4096> make_pair_table() {
  std::array<std::uint16_t, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto first = static_cast<unsigned char>(kAlphabet[i >> 6]);
    auto second = static_cast<unsigned char>(kAlphabet[i & 63]);
    table[i] = static_cast<std::uint16_t>(first | (second << 8));
  }
  return table;
}
constexpr auto kPairs = make_pair_table();

// The symbols' values placed where their bits go in three decoded bytes read as a little-endian number,
// one table per place in a group of four; a character outside the alphabet sets a bit above those 24.
constexpr std::uint32_t kBadSymbol = 1u << 24;
using PlaceTable = std::array<std::uint32_t, 256>;
constexpr PlaceTable make_place_table(int place) {
  PlaceTable table{};
  for (std::size_t c = 0; c < 256; ++c) {
    std::uint32_t v = kTable[c];
    if (v == kNotASymbol) {
      table[c] = kBadSymbol;
      continue;
    }
    switch (place) {
      case 0: table[c] = v << 2; break;                                // byte 0, high six bits
      case 1: table[c] = (v >> 4) | ((v & 0x0f) << 12); break;         // byte 0 low two, byte 1 high four
      case 2: table[c] = ((v >> 2) << 8) | ((v & 0x03) << 22); break;  // byte 1 low four, byte 2 high two
      default: table[c] = v << 16; break;                              // byte 2, low six bits
    }
  }
  return table;
}
constexpr PlaceTable kPlace0 = make_place_table(0), kPlace1 = make_place_table(1), kPlace2 = make_place_table(2),
                     kPlace3 = make_place_table(3);

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline std::uint32_t group_bits(const unsigned char* p) {
  return kPlace0[p[0]] | kPlace1[p[1]] | kPlace2[p[2]] | kPlace3[p[3]];
}

// The strict reading, one character at a time: the decoded bytes, or the first fault in the order the
// header gives. The fast reading falls back to it for every text that has a fault.
std::variant<std::vector<std::uint8_t>, DecodeError> decode_checked(std::string_view text) {
  const std::size_t n = text.size();
  if (n % 4 == 1 && symbol_value(text[n - 1]) == kNotASymbol && text[n - 1] != '=') return invalid_symbol(text, n - 1);

  // The last group starts at the last multiple of four below the length; an "=" may stand only at its third
  // or fourth place, and only where nothing but "=" follows.
  const std::size_t last_group = n == 0 ? 0 : (n - 1) / 4 * 4;
  std::size_t symbols = n;  // characters before the first "="
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c == '=') {
      if (i < last_group + 2) return invalid_symbol(text, i);
      if (symbols == n) symbols = i;
      continue;
    }
    if (symbol_value(c) == kNotASymbol || symbols != n) return invalid_symbol(text, symbols != n ? symbols : i);
  }

  if (n % 4 == 1) return DecodeError{.kind = DecodeError::Kind::InvalidLength, .length = n};
  if (n % 4 != 0) return DecodeError{.kind = DecodeError::Kind::InvalidPadding};

  const std::size_t tail = symbols % 4;  // symbols in a last group that carries padding: 0, 2 or 3
  if (tail != 0) {
    std::uint8_t value = symbol_value(text[symbols - 1]);
    std::uint8_t unused_bits = tail == 2 ? 0x0f : 0x03;
    if (value & unused_bits) {
      return DecodeError{.kind = DecodeError::Kind::InvalidLastSymbol,
                         .byte = static_cast<std::uint8_t>(text[symbols - 1]),
                         .offset = symbols - 1,
                         .value = value};
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | symbol_value(text[i]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

// The last group of a text of whole groups, written to `out`: how many bytes (1 to 3), or 0 when it is not a
// well-formed closing group (a character outside the alphabet, an "=" out of place, data bits after the data).
std::size_t decode_last_group(const unsigned char* p, std::uint8_t* out) {
  const bool third_pad = p[2] == '=', fourth_pad = p[3] == '=';
  std::size_t bytes = third_pad ? 1 : fourth_pad ? 2 : 3;
  if (third_pad && !fourth_pad) return 0;
  constexpr unsigned char zero = 'A';  // stands for an "=": no bits
  const unsigned char group[4] = {p[0], p[1], third_pad ? zero : p[2], fourth_pad ? zero : p[3]};
  std::uint32_t bits = group_bits(group);
  if (bits & kBadSymbol) return 0;
  // The bits of the last symbol that carry no data must be zero.
  if (bytes == 1 && (kTable[p[1]] & 0x0f)) return 0;
  if (bytes == 2 && (kTable[p[2]] & 0x03)) return 0;
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return bytes;
}

}  // namespace

void encode_into(std::span<const std::uint8_t> bytes, char* out) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  if constexpr (kLittleEndian) {
    // Six bytes at a time from one 8-byte load, as eight characters in one 8-byte store.
    while (left >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      w = __builtin_bswap64(w);
      std::uint64_t chars = std::uint64_t{kPairs[(w >> 52) & 0xfff]} | (std::uint64_t{kPairs[(w >> 40) & 0xfff]} << 16) |
                            (std::uint64_t{kPairs[(w >> 28) & 0xfff]} << 32) |
                            (std::uint64_t{kPairs[(w >> 16) & 0xfff]} << 48);
      std::memcpy(out, &chars, 8);
      p += 6;
      left -= 6;
      out += 8;
    }
  }
  for (; left >= 3; p += 3, left -= 3, out += 4) {
    std::uint32_t n = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    out[0] = kAlphabet[(n >> 18) & 63];
    out[1] = kAlphabet[(n >> 12) & 63];
    out[2] = kAlphabet[(n >> 6) & 63];
    out[3] = kAlphabet[n & 63];
  }
  if (left > 0) {
    std::uint32_t n = std::uint32_t{p[0]} << 16;
    if (left == 2) n |= std::uint32_t{p[1]} << 8;
    out[0] = kAlphabet[(n >> 18) & 63];
    out[1] = kAlphabet[(n >> 12) & 63];
    out[2] = left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out[3] = '=';
  }
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out(encoded_size(bytes.size()), '\0');
  encode_into(bytes, out.data());
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::size_t decoded_size(std::string_view text) {
  const std::size_t n = text.size();
  if (n < 4) return n / 4 * 3;
  const std::size_t padding = (text[n - 1] == '=') + (text[n - 1] == '=' && text[n - 2] == '=');
  return n / 4 * 3 - padding;
}

std::optional<DecodeError> decode_into(std::string_view text, std::span<std::uint8_t> out) {
  const std::size_t n = text.size();
  auto fault = [&]() -> std::optional<DecodeError> {
    auto checked = decode_checked(text);
    if (auto* e = std::get_if<DecodeError>(&checked)) return *e;
    return std::nullopt;  // not reached: the fast reading found a fault
  };
  // Only a text of whole groups can be well-formed; anything else is a fault the strict reading names.
  if (!kLittleEndian || n % 4 != 0) return fault();
  if (n == 0) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();

  // Every group but the last: two groups at a time, each written as four bytes of which the fourth is
  // overwritten by the next group (the last group always leaves at least one byte to take it).
  const unsigned char* last = p + n - 4;
  std::uint32_t faults = 0;
  for (; p + 8 <= last && !(faults & kBadSymbol); p += 8, o += 6) {
    std::uint32_t a = group_bits(p), b = group_bits(p + 4);
    faults = a | b;
    std::memcpy(o, &a, 4);
    std::memcpy(o + 3, &b, 4);
  }
  for (; p < last && !(faults & kBadSymbol); p += 4, o += 3) {
    std::uint32_t a = group_bits(p);
    faults = a;
    std::memcpy(o, &a, 4);
  }
  if ((faults & kBadSymbol) || decode_last_group(last, o) == 0) return fault();
  return std::nullopt;
}

std::variant<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
  if (text.size() % 4 != 0) return decode_checked(text);
  std::vector<std::uint8_t> out(decoded_size(text));
  if (auto fault = decode_into(text, out)) return *fault;
  return out;
}

std::string describe_for_payload(const DecodeError& e) {
  using K = DecodeError::Kind;
  switch (e.kind) {
    case K::InvalidSymbol:
      return format(kInvalidSymbol, std::to_string(e.byte), std::to_string(e.offset));
    case K::InvalidLength:
      return format(kInvalidLength, std::to_string(e.length));
    case K::InvalidPadding:
      return std::string(kInvalidPadding);
    case K::InvalidLastSymbol: {
      std::string byte = {'0', 'x', kHexDigitsLower[e.byte >> 4], kHexDigitsLower[e.byte & 15]};
      std::string bin = "0b";
      for (int bit = 7; bit >= 0; --bit) bin += ((e.value >> bit) & 1) ? '1' : '0';
      return format(kPayloadInvalidLastSymbol, byte, std::string(1, static_cast<char>(e.byte)), std::to_string(e.offset), bin);
    }
  }
  return {};
}

std::string describe_for_minisign(const DecodeError& e) {
  if (e.kind == DecodeError::Kind::InvalidLastSymbol)
    return format(kMinisignInvalidLastSymbol, std::to_string(e.byte), std::to_string(e.offset));
  return describe_for_payload(e);
}

}  // namespace quorval::base64
