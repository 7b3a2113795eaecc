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

// A direct reader of the usual payload: one object whose members are strings, booleans, null, or arrays and
// objects of those (a file dialog's filters) nested a few levels deep. It builds each string once and copies
// the runs that need no unescaping whole, and it leaves a member's long string without escapes where it stands
// in the body (a call may carry hundreds of megabytes). Anything else (numbers, deeper nesting, a fault
// anywhere) gives no value, and the library's reader reads the payload again, with its own error texts and
// positions.
class FlatObjectReader {
 public:
  explicit FlatObjectReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json> read() {
    skip_space();
    if (at_ == end_ || *at_ != '{') return std::nullopt;
    auto object = read_object(1);
    skip_space();
    if (!object || at_ != end_) return std::nullopt;
    return object;
  }

  // The members whose strings were left in the text, by key.
  std::vector<std::pair<std::string, std::string_view>> take_kept() { return std::move(kept_); }

 private:
  // Arrays and objects inside the payload's object, beyond which the library reads the payload: enough for
  // a list of filters of either form.
  static constexpr int kMaxDepth = 8;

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

  // `depth`: the arrays and objects this value lies in, the payload's object counted.
  std::optional<Json> read_value(int depth) {
    if (at_ == end_) return std::nullopt;
    switch (*at_) {
      case '"': {
        std::string text;
        if (!read_string(text)) return std::nullopt;
        return Json(std::move(text));
      }
      case '[': return depth < kMaxDepth ? read_array(depth + 1) : std::nullopt;
      case '{': return depth < kMaxDepth ? read_object(depth + 1) : std::nullopt;
      default: break;
    }
    if (take_word("true")) return Json(true);
    if (take_word("false")) return Json(false);
    if (take_word("null")) return Json(nullptr);
    return std::nullopt;
  }

  // From the opening bracket to the closing one, each element read by `read_element`.
  template <class ReadElement>
  bool read_elements(char close, ReadElement read_element) {
    ++at_;
    skip_space();
    if (take(close)) return true;
    for (;;) {
      if (!read_element()) return false;
      skip_space();
      if (take(close)) return true;
      if (!take(',')) return false;
      skip_space();
    }
  }

  std::optional<Json> read_array(int depth) {
    Json array = Json::array();
    bool read = read_elements(']', [&] {
      auto value = read_value(depth);
      if (value) array.push_back(std::move(*value));
      return value.has_value();
    });
    return read ? std::optional<Json>(std::move(array)) : std::nullopt;
  }

  // An object; at depth 1 (the payload's own object), a member's long plain string is kept in the text.
  std::optional<Json> read_object(int depth) {
    Json object = Json::object();
    bool read = read_elements('}', [&] {
      std::string key;
      if (!read_string(key)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      if (depth == 1) {
        // A repeated key keeps its first place and its last value, as the library's reader does.
        std::erase_if(kept_, [&](const auto& member) { return member.first == key; });
        if (auto text = long_plain_string()) {
          kept_.emplace_back(key, *text);
          object[std::move(key)] = nullptr;
          return true;
        }
      }
      auto value = read_value(depth);
      if (value) object[std::move(key)] = std::move(*value);
      return value.has_value();
    });
    return read ? std::optional<Json>(std::move(object)) : std::nullopt;
  }

  // At a string of at least kKeptTextMinimum bytes without escapes: the string, which it passes. Anywhere else
  // nothing, and nothing is taken.
  std::optional<std::string_view> long_plain_string() {
    const char* start = at_;
    if (!take('"')) return std::nullopt;
    if (auto plain = plain_string_rest(); plain && plain->size() >= kKeptTextMinimum) return plain;
    at_ = start;
    return std::nullopt;
  }

  // After the opening quote: the string up to its closing quote, which it passes, when it holds plain
  // characters and well-formed UTF-8 only. At an escape, a control character or malformed UTF-8 nothing, and
  // the position is left somewhere inside the string.
  std::optional<std::string_view> plain_string_rest() {
    const char* start = at_;
    for (;;) {
      at_ += plain_ascii_run(at_, static_cast<std::size_t>(end_ - at_));
      if (at_ == end_) return std::nullopt;
      auto ch = static_cast<unsigned char>(*at_);
      if (ch == '"') {
        std::string_view text(start, static_cast<std::size_t>(at_ - start));
        ++at_;
        return text;
      }
      if (ch < 0x80) return std::nullopt;  // an escape or a control character
      std::size_t prefix = 0;
      std::size_t length = utf8_sequence_length(reinterpret_cast<const unsigned char*>(at_),
                                                static_cast<std::size_t>(end_ - at_), prefix);
      if (length == 0) return std::nullopt;
      at_ += length;
    }
  }

  // The string from its opening quote: a string without escapes is copied whole, once; in one with escapes,
  // runs of plain characters and well-formed UTF-8 are copied whole and escapes are decoded one by one.
  // Control characters, malformed UTF-8, lone surrogates and a missing closing quote are faults.
  bool read_string(std::string& out) {
    if (!take('"')) return false;
    const char* run = at_;
    if (auto plain = plain_string_rest()) {
      out.assign(*plain);
      return true;
    }
    at_ = run;
    auto flush = [&] { out.append(run, static_cast<std::size_t>(at_ - run)); };
    // The text up to the first quote is a fair guess of the string's length.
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
  std::vector<std::pair<std::string, std::string_view>> kept_;
};

}  // namespace

struct Payload::Kept {
  // The body the texts lie in.
  ByteBuffer body;
  std::vector<std::pair<std::string, std::string_view>> texts;
  // The texts made into JSON strings, for the readers that take a JSON value; made on first use.
  std::vector<std::pair<std::string, std::unique_ptr<Json>>> members;
};

std::optional<std::string_view> Payload::kept_text(std::string_view key) const {
  if (!kept_) return std::nullopt;
  for (const auto& [name, text] : kept_->texts)
    if (name == key) return text;
  return std::nullopt;
}

const Json* Payload::kept_member(std::string_view key) const {
  auto text = kept_text(key);
  if (!text) return nullptr;
  for (const auto& [name, member] : kept_->members)
    if (name == key) return member.get();
  kept_->members.emplace_back(std::string(key), std::make_unique<Json>(std::string(*text)));
  return kept_->members.back().second.get();
}

Json Payload::whole_json() const {
  Json value = std::get<Json>(*this);
  if (kept_)
    for (const auto& [name, text] : kept_->texts) value[name] = std::string(text);
  return value;
}

Result<Payload> decode_payload(std::string_view command, std::string_view content_type, ByteBuffer body) {
  if (media_type(content_type) == kBytesContentType) return Payload(Bytes(body.data(), body.data() + body.size()));
  if (body.empty()) return Payload(Json::object());
  std::string_view text = body.view();
  FlatObjectReader reader(text);
  if (auto flat = reader.read()) {
    Payload payload(std::move(*flat));
    auto kept = reader.take_kept();
    if (!kept.empty()) payload.kept_ = std::make_shared<Payload::Kept>(Payload::Kept{std::move(body), std::move(kept), {}});
    return payload;
  }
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
