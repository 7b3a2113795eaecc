/*
 * Maps each JSON value type to the words argument errors quote, adding the value's own text for
 * booleans, numbers and strings by way of the library's dump.
 */
#include "platform/util/json_words.hpp"

#include "platform/util/json.hpp"

namespace quorval {

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      // The reader's shortest form that reads back to the same number: 5.5, 1.0, 1e+300.
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // Invalid UTF-8 is written as U+FFFD rather than making dump throw; with ASCII escaping off,
      // other characters stay as they are.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

}  // namespace quorval
