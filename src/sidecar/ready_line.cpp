#include "sidecar/ready_line.hpp"


#include "platform/util/json.hpp"
#include "platform/util/utf8.hpp"

namespace quorval::sidecar {
namespace {

constexpr std::string_view kReadyEvent = "ready";

// Reads the ready line's three values from the parser's events without building a document: an object's
// members `event`, `port` and `token` (each at most once, other members skipped whatever they hold) or an
// array of exactly three values. Returning false stops the parser and makes the line unreadable.
class ReadyLineSax : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> event;
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;

  bool null() override { return other_value(); }
  bool boolean(bool) override { return other_value(); }
  bool number_integer(number_integer_t v) override {
    return v < 0 ? other_value() : number(static_cast<std::uint64_t>(v));
  }
  bool number_unsigned(number_unsigned_t v) override { return number(v); }
  bool number_float(number_float_t, const string_t&) override { return other_value(); }
  bool binary(binary_t&) override { return other_value(); }
  bool string(string_t& v) override {
    if (depth_ != 1) return depth_ > 1;
    switch (take_slot()) {
      case Slot::Event: event = v; return true;
      case Slot::Token: token = v; return true;
      case Slot::None: return true;
      case Slot::Port:
      case Slot::Invalid: return false;
    }
    return false;
  }
  bool start_object(std::size_t) override { return open(Top::Object); }
  bool start_array(std::size_t) override { return open(Top::Array); }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return depth_ > 0 || index_ == 3;  // the array form has exactly three values
  }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    key_ = name == "event" ? Slot::Event : name == "port" ? Slot::Port : name == "token" ? Slot::Token : Slot::None;
    if (key_ == Slot::None) return true;
    auto& seen = seen_[static_cast<int>(key_)];
    if (seen) return false;  // a member given twice
    seen = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Top { Object, Array };
  enum class Slot { Event = 0, Port = 1, Token = 2, None, Invalid };

  // The slot that the next value directly inside the top-level value fills: by member name in an object, by
  // position in an array (a fourth value is invalid).
  Slot take_slot() {
    if (top_ == Top::Object) return key_;
    switch (index_++) {
      case 0: return Slot::Event;
      case 1: return Slot::Port;
      case 2: return Slot::Token;
      default: return Slot::Invalid;
    }
  }
  // A value that is none of the expected kinds: fine only for a skipped member.
  bool other_value() {
    if (depth_ != 1) return depth_ > 1;
    return take_slot() == Slot::None;
  }
  bool number(std::uint64_t v) {
    if (depth_ != 1) return depth_ > 1;
    switch (take_slot()) {
      case Slot::Port:
        if (v > 65535) return false;
        port = static_cast<std::uint16_t>(v);
        return true;
      case Slot::None: return true;
      default: return false;
    }
  }
  bool open(Top kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (depth_ == 1 && take_slot() != Slot::None) {
      return false;
    }
    ++depth_;
    return true;
  }

  int depth_ = 0;
  Top top_ = Top::Object;
  int index_ = 0;
  Slot key_ = Slot::None;
  bool seen_[3] = {false, false, false};
};

}  // namespace

std::optional<ReadyLine> parse_ready_line(std::string_view line) {
  if (!is_valid_utf8(line)) return std::nullopt;
  const auto text = trim_white_space(line);
  ReadyLineSax sax;
  // Strict parsing: nothing may follow the value.
  if (!Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true)) {
    return std::nullopt;
  }
  if (!sax.event || !sax.port || !sax.token) return std::nullopt;
  if (*sax.event != kReadyEvent || *sax.port == 0 || sax.token->empty()) return std::nullopt;
  return ReadyLine{*sax.port, std::move(*sax.token)};
}

void LineAssembler::feed(std::string_view block) {
  pending_.erase(0, start_);
  scanned_ -= start_;
  start_ = 0;
  pending_.append(block);
}

std::optional<LineAssembler::Line> LineAssembler::next() {
  const auto lf = pending_.find('\n', scanned_);
  if (lf == std::string::npos) {
    scanned_ = pending_.size();
    if (scanned_ - start_ >= max_) {
      // Over the limit without a line feed: drop what is held and skip up to the next line feed.
      skipping_ = true;
      pending_.clear();
      start_ = scanned_ = 0;
    }
    return std::nullopt;
  }
  Line line;
  if (skipping_ || lf + 1 - start_ > max_) {
    line.too_long = true;
    skipping_ = false;
  } else {
    line.bytes.assign(pending_, start_, lf - start_);
    if (!line.bytes.empty() && line.bytes.back() == '\r') line.bytes.pop_back();
  }
  start_ = scanned_ = lf + 1;
  return line;
}

std::optional<LineAssembler::Line> LineAssembler::finish() {
  if (pending_.size() == start_ && !skipping_) return std::nullopt;
  Line line;
  if (skipping_) {
    line.too_long = true;
  } else {
    line.bytes.assign(pending_, start_, std::string::npos);
  }
  pending_.clear();
  start_ = scanned_ = 0;
  skipping_ = false;
  return line;
}

}  // namespace quorval::sidecar
