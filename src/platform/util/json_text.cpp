#include "platform/util/json_text.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/util/ascii.hpp"
#include "platform/util/json.hpp"
#include "platform/util/utf8.hpp"

namespace quorval {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  out += '"';
  std::size_t i = 0;
  while (i < n) {
    // The run that needs no escape: plain ASCII and whole well-formed multi-byte sequences.
    std::size_t start = i;
    while (i < n) {
      std::size_t run = plain_ascii_run(s.data() + i, n - i);
      i += run;
      if (i == n) break;
      if (p[i] >= 0x80) {
        std::size_t prefix = 0;
        std::size_t length = utf8_sequence_length(p + i, n - i, prefix);
        if (length == 0) break;
        i += length;
      } else {
        break;
      }
    }
    out.append(s.data() + start, i - start);
    if (i == n) break;
    unsigned char ch = p[i];
    if (ch >= 0x80) {
      // One U+FFFD for the invalid sequence; the byte that broke it is read again, as it may start a new one.
      std::size_t prefix = 0;
      utf8_sequence_length(p + i, n - i, prefix);
      out += kReplacement;
      i += prefix == 0 ? 1 : prefix;
      continue;
    }
    out += '\\';
    switch (ch) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\f': out += 'f'; break;
      case '\n': out += 'n'; break;
      case '\r': out += 'r'; break;
      case '\t': out += 't'; break;
      default:
        out += "u00";
        out += kHexDigitsLower[ch >> 4];
        out += kHexDigitsLower[ch & 0x0F];
    }
    ++i;
  }
  out += '"';
}

namespace {

// A first guess at the text's length: every string's bytes and quotes, a little for each other value.
std::size_t estimated_size(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::object: {
      std::size_t size = 2;
      for (const auto& [key, member] : value.items()) size += key.size() + 4 + estimated_size(member);
      return size;
    }
    case Json::value_t::array: {
      std::size_t size = 2;
      for (const auto& item : value) size += 1 + estimated_size(item);
      return size;
    }
    default:
      return 24;
  }
}

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        write_value(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
      }
      out += ']';
      return;
    }
    default:
      // Numbers, booleans, null and binary values are short; the library writes them.
      out += value.dump();
  }
}

}  // namespace

std::size_t plain_ascii_run(const char* p, std::size_t available) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= available; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    std::uint64_t quote = w ^ (kOnes * '"');
    std::uint64_t backslash = w ^ (kOnes * '\\');
    // A byte's high bit is set in these words where the byte is above 0x7F, below 0x20, '"' or '\\'.
    std::uint64_t special = w | ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
                            ((backslash - kOnes) & ~backslash);
    if (special & kHighs) break;
  }
  for (; i < available; ++i) {
    auto ch = static_cast<unsigned char>(p[i]);
    if (ch < 0x20 || ch >= 0x80 || ch == '"' || ch == '\\') break;
  }
  return i;
}

std::string json_text(const Json& value) {
  std::string out;
  out.reserve(estimated_size(value));
  write_value(out, value);
  return out;
}

}  // namespace quorval
