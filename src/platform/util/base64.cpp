#include "platform/util/base64.hpp"

#include <array>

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

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::variant<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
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
      constexpr std::string_view hex = "0123456789abcdef";
      std::string byte = {'0', 'x', hex[e.byte >> 4], hex[e.byte & 15]};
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
