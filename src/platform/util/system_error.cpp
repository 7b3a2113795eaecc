#include "platform/util/system_error.hpp"

#include <string.h>

namespace quorval {

std::string system_error_text(int error) {
  // The GNU strerror_r answers a pointer that may or may not be the buffer; it never fails.
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace quorval
