// Small helpers for reading and writing files through descriptors, with the operating system's error texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/util/result.hpp"

namespace quorval {

// The operating system's text for an error number: "{} (os error {})", e.g. "Permission denied (os error 13)".
std::string os_error_text(int error);

// Writes all of `bytes` to `fd`, resuming after an interrupted or short write. Fails with `os_error_text`.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace quorval
