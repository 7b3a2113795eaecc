#include "platform/util/payload_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/util/ascii.hpp"
#include "platform/util/fmt.hpp"
#include "platform/util/json_reader.hpp"
#include "platform/util/json_text.hpp"
#include "platform/util/utf8.hpp"

namespace quorval {
namespace {

std::string media_type(std::string_view content_type) {
  auto type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lowered(type);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
  return lowered;
}

// A direct reader of the usual payload, one object whose members are strings, booleans or null, that builds
// each string once and copies the runs that need no unescaping whole (a call may carry tens of megabytes).
// Anything else (numbers, nesting, a fault anywhere) gives no value, and the library's reader reads the payload
// again, with its own error texts and positions.
class FlatObjectReader {
 public:
  explicit FlatObjectReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json> read() {
    Json object = Json::object();
    skip_space();
    if (!take('{')) return std::nullopt;
    skip_space();
    if (!take('}')) {
      for (;;) {
        std::string key;
        if (!read_string(key)) return std::nullopt;
        skip_space();
        if (!take(':')) return std::nullopt;
        skip_space();
        auto value = read_value();
        if (!value) return std::nullopt;
        // A repeated key keeps its first place and its last value, as the library's reader does.
        object[std::move(key)] = std::move(*value);
        skip_space();
        if (take('}')) break;
        if (!take(',')) return std::nullopt;
        skip_space();
      }
    }
    skip_space();
    if (at_ != end_) return std::nullopt;
    return object;
  }

 private:
  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }
  bool take(char ch) {
    if (at_ == end_ || *at_ != ch) return false;
    ++at_;
    return true;
  }
  bool take_word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
      return false;
    at_ += word.size();
    return true;
  }

  std::optional<Json> read_value() {
    if (at_ == end_) return std::nullopt;
    if (*at_ == '"') {
      std::string text;
      if (!read_string(text)) return std::nullopt;
      return Json(std::move(text));
    }
    if (take_word("true")) return Json(true);
    if (take_word("false")) return Json(false);
    if (take_word("null")) return Json(nullptr);
    return std::nullopt;
  }

  // The string from its opening quote: runs of plain characters and well-formed UTF-8 are copied whole;
  // escapes are decoded one by one. Control characters, malformed UTF-8, lone surrogates and a missing closing
  // quote are faults.
  bool read_string(std::string& out) {
    if (!take('"')) return false;
    const char* run = at_;
    auto flush = [&] { out.append(run, static_cast<std::size_t>(at_ - run)); };
    // Most strings have no escapes: size the text once for the whole of it.
    out.reserve(closing_quote_hint());
    for (;;) {
      at_ += plain_ascii_run(at_, static_cast<std::size_t>(end_ - at_));
      if (at_ == end_) return false;
      auto ch = static_cast<unsigned char>(*at_);
      if (ch >= 0x80) {
        std::size_t prefix = 0;
        std::size_t length =
            utf8_sequence_length(reinterpret_cast<const unsigned char*>(at_), static_cast<std::size_t>(end_ - at_),
                                 prefix);
        if (length == 0) return false;
        at_ += length;
        continue;
      }
      if (ch == '"') {
        flush();
        ++at_;
        return true;
      }
      if (ch != '\\') return false;  // a control character
      flush();
      ++at_;
      if (!read_escape(out)) return false;
      run = at_;
    }
  }

  // How far the first '"' is: the string's length when it has no escapes, a fair guess when it has.
  std::size_t closing_quote_hint() const {
    const void* quote = std::memchr(at_, '"', static_cast<std::size_t>(end_ - at_));
    return quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - at_) : 0;
  }

  bool read_escape(std::string& out) {
    if (at_ == end_) return false;
    char ch = *at_++;
    switch (ch) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    auto unit = read_hex4();
    if (!unit) return false;
    std::uint32_t code = *unit;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (!take('\\') || !take('u')) return false;
      auto low = read_hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, code);
    return true;
  }

  std::optional<std::uint32_t> read_hex4() {
    if (end_ - at_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      char ch = *at_++;
      const int digit = hex_digit_value(ch);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  const char* at_;
  const char* end_;
};

}  // namespace

Result<Payload> decode_payload(std::string_view command, std::string_view content_type, ByteBuffer body) {
  if (media_type(content_type) == kBytesContentType) return Payload(Bytes(body.data(), body.data() + body.size()));
  if (body.empty()) return Payload(Json::object());
  std::string_view text = body.view();
  if (auto flat = FlatObjectReader(text).read()) return Payload(std::move(*flat));
  Json value;
  if (auto fault = read_json(text, value)) {
    // The reader stops at the first byte it cannot take; report where, as the page sent it.
    if (fault->kind == JsonFault::Kind::TooDeep)
      return err(format(kJsonPayloadTooDeep, command, std::to_string(kMaxJsonDepth), std::to_string(fault->byte)));
    return err(format(kInvalidJsonPayload, command, std::to_string(fault->byte)));
  }
  return Payload(std::move(value));
}

}  // namespace quorval
