#include "platform/util/system_error.hpp"

#include <string.h>

#include "platform/util/fmt.hpp"

namespace quorval {

std::string system_error_text(int error) {
  // The GNU strerror_r answers a pointer that may or may not be the buffer; it never fails.
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

std::string os_error_text(int error) {
  constexpr std::string_view kOsError = "{} (os error {})";
  return format(kOsError, system_error_text(error), std::to_string(error));
}

std::string os_error_text(const Error& error) {
  return error.system_code != 0 ? os_error_text(error.system_code) : error.text;
}

}  // namespace quorval
