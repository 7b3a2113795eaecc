// The JSON type of the shell. Objects keep their members in insertion order, because several replies and
// events are written with their keys in a fixed order (a tag first, then the fields).
#pragma once

#include <nlohmann/json.hpp>

namespace quorval {

using Json = nlohmann::ordered_json;

}  // namespace quorval
