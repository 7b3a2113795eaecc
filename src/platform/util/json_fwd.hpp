// The name of the shell's JSON type, for headers that only pass it by reference or name it in declarations.
// Including the whole JSON library costs every translation unit that sees it most of its compile time, so
// only the files that build, read or copy values include platform/util/json.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quorval {

// Objects keep their members in insertion order, because several replies and events are written with their
// keys in a fixed order (a tag first, then the fields).
using Json = nlohmann::ordered_json;

}  // namespace quorval
