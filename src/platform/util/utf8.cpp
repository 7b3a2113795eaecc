#include "platform/util/utf8.hpp"

#include <cstdint>

namespace quorval {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// One step of decoding: the code point and the number of bytes it took, or, for an ill-formed part, no
// code point and the length of the maximal valid prefix (at least 1).
struct Decoded {
  bool ok;
  char32_t code_point;
  std::size_t length;
};

Decoded decode_at(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  if (p[0] < 0x80) return {true, p[0], 1};
  std::size_t prefix = 0;
  const std::size_t length = utf8_sequence_length(p, s.size() - i, prefix);
  if (length == 0) return {false, 0, prefix == 0 ? 1 : prefix};
  // The lead byte keeps 5, 4 or 3 bits for sequences of 2, 3 or 4 bytes; each further byte 6.
  char32_t cp = p[0] & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return {true, cp, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the last character of `s` (well-formed UTF-8, not empty).
std::size_t last_char_start(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::size_t utf8_sequence_length(const unsigned char* p, std::size_t available, std::size_t& prefix) {
  unsigned char lead = p[0];
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong three-byte forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong four-byte forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    prefix = 0;
    return 0;
  }
  for (std::size_t j = 1; j < length; ++j) {
    bool fits = j < available && p[j] >= (j == 1 ? low : 0x80) && p[j] <= (j == 1 ? high : 0xBF);
    if (!fits) {
      prefix = j;
      return 0;
    }
  }
  return length;
}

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
      out.append(kReplacement);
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

}  // namespace quorval
