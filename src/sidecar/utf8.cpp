#include "sidecar/utf8.hpp"

#include <cstdint>

namespace quorval::sidecar {
namespace {

// One step of decoding: the code point and the number of bytes it took, or, for an ill-formed part, no
// code point and the length of the maximal valid prefix (at least 1).
struct Decoded {
  bool ok;
  char32_t code_point;
  std::size_t length;
};

Decoded decode_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return {true, b0, 1};

  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong three-byte forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong four-byte forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {false, 0, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {false, 0, k};
    const std::uint8_t b = byte(i + k);
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return {false, 0, k};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {true, cp, need + 1};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the last character of `s` (well-formed UTF-8, not empty).
std::size_t last_char_start(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto d = decode_at(bytes, i);
    if (!d.ok) return false;
    i += d.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto d = decode_at(bytes, i);
    if (d.ok)
      out.append(bytes.substr(i, d.length));
    else
      out.append("\xEF\xBF\xBD");
    i += d.length;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto d = decode_at(text, 0);
    if (!d.ok || !is_white_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    const std::size_t start = last_char_start(text);
    auto d = decode_at(text, start);
    if (!d.ok || !is_white_space(d.code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace quorval::sidecar
