// The JSON type of the shell with the whole library, for the files that build, read or copy values. Headers
// that only name the type include platform/util/json_fwd.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/util/json_fwd.hpp"
