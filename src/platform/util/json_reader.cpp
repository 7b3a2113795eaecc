#include "platform/util/json_reader.hpp"

#include "platform/util/json.hpp"

namespace quorval {
namespace {

// The library's value builder, with the nesting counted on the way: an array or object one level too deep
// stops the reading before anything of it is built.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
 public:
  BoundedBuilder(Json& value, std::size_t max_depth) : builder_(value, false), max_depth_(max_depth) {}

  bool null() override { return builder_.null(); }
  bool boolean(bool v) override { return builder_.boolean(v); }
  bool number_integer(number_integer_t v) override { return builder_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return builder_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return builder_.number_float(v, s); }
  bool string(string_t& v) override { return builder_.string(v); }
  bool binary(binary_t& v) override { return builder_.binary(v); }
  bool key(string_t& v) override { return builder_.key(v); }
  bool start_object(std::size_t n) override { return open() && builder_.start_object(n); }
  bool start_array(std::size_t n) override { return open() && builder_.start_array(n); }
  bool end_object() override {
    --depth_;
    return builder_.end_object();
  }
  bool end_array() override {
    --depth_;
    return builder_.end_array();
  }
  // Syntax errors and numbers out of range alike.
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) override {
    fault = JsonFault{JsonFault::Kind::Syntax, position, ex.what()};
    return builder_.parse_error(position, token, ex);
  }

  std::optional<JsonFault> fault;
  bool too_deep = false;

 private:
  bool open() {
    if (++depth_ <= max_depth_) return true;
    too_deep = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

// The offset of the bracket that opens the level past `max_depth`. Only called once the reader has stopped
// there, so the text before it is known to be well-formed and the strings in it well delimited.
std::size_t too_deep_at(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (in_string) {
      if (ch == '\\') {
        ++i;
      } else if (ch == '"') {
        in_string = false;
      }
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '[' || ch == '{') {
      if (++depth > max_depth) return i;
    } else if (ch == ']' || ch == '}') {
      --depth;
    }
  }
  return text.size();
}

}  // namespace

std::optional<JsonFault> read_json(std::string_view text, Json& value, std::size_t max_depth) {
  BoundedBuilder builder(value, max_depth);
  if (Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true)) {
    return std::nullopt;
  }
  value = Json();
  if (builder.too_deep) return JsonFault{JsonFault::Kind::TooDeep, too_deep_at(text, max_depth) + 1, {}};
  if (builder.fault) return builder.fault;
  return JsonFault{JsonFault::Kind::Syntax, text.size(), "the JSON reader stopped"};
}

}  // namespace quorval
