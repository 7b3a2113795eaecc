// The system's words for an error number, one way for the whole shell.
#pragma once

#include <string>

#include "platform/util/result.hpp"

namespace quorval {

// The system's text for an errno value, e.g. "No such file or directory". Safe to call from any thread.
std::string system_error_text(int error);

// A failure of a system call: its text and its number.
inline Error system_error(int error) { return Error{system_error_text(error), error}; }

}  // namespace quorval
