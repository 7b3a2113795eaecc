// A JSON value described in the JSON reader's words, as the IPC argument errors quote it: integer `5`,
// floating point `5.5`, boolean `true`, string "x", null, sequence, map.
#pragma once

#include <string>
#include <string_view>

#include "platform/util/json_fwd.hpp"

namespace quorval {

// The reader's words for a value of the wrong kind: what was found (described as below), what was expected.
inline constexpr std::string_view kInvalidType = "invalid type: {}, expected {}";

// The value's kind, and for a number, a boolean or a string also the value itself. A string is written as
// a JSON string (quoted and escaped), so control characters or quotes in it cannot garble the text.
std::string describe_json_value(const Json& value);

}  // namespace quorval
