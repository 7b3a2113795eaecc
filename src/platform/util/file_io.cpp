#include "platform/util/file_io.hpp"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "platform/util/fmt.hpp"

namespace quorval {
namespace {

constexpr std::string_view kOsError = "{} (os error {})";

}  // namespace

std::string os_error_text(int error) {
  char buffer[256];
  // The GNU strerror_r, which may return a static text instead of filling the buffer; safe on any thread.
  return format(kOsError, std::string(::strerror_r(error, buffer, sizeof buffer)), std::to_string(error));
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return ok();
}

}  // namespace quorval
