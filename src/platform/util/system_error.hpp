// The system's words for an error number, one way for the whole shell.
#pragma once

#include <string>

#include "platform/util/result.hpp"

namespace quorval {

// The system's text for an errno value, e.g. "No such file or directory". Safe to call from any thread.
std::string system_error_text(int error);

// A failure of a system call: its text and its number.
inline Error system_error(int error) { return Error{system_error_text(error), error}; }

// The same text with its number, as the file commands and the updater's installation show it:
// "{} (os error {})", e.g. "Permission denied (os error 13)".
std::string os_error_text(int error);
// A failure in that form: a system error as "{} (os error {})", any other as it is.
std::string os_error_text(const Error& error);

}  // namespace quorval
