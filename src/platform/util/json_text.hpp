// Writing a JSON value as compact text quickly, for answers that may carry tens of megabytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/util/json_fwd.hpp"

namespace quorval {

// The value's compact JSON text, the same as `dump()` without indentation or ASCII escaping, with text that is
// not valid UTF-8 written with U+FFFD in place of each invalid sequence (so writing never fails). The output is
// reserved once and runs of characters that need no escape are copied whole.
std::string json_text(const Json& value);

// Appends `text` to `out` as a JSON string (quotes included), the way `json_text` writes strings: for replies
// written piece by piece.
void append_json_string(std::string& out, std::string_view text);

// Shared with the IPC payload reader, which reads JSON text the same way.
// How many bytes from `p` are 0x20 to 0x7F other than '"' and '\\', the characters JSON text carries as they
// are; eight at a time where it can.
std::size_t plain_ascii_run(const char* p, std::size_t available);

}  // namespace quorval
