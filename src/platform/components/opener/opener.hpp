// The opener component: hands a URL to the desktop's default handler. The real one starts the desktop's
// launcher (desktop_opener.hpp); tests use a fake.
#pragma once

#include <string>

#include "platform/util/result.hpp"

namespace quorval::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the desktop's default handler for `url`, detached. Fails with the component's text when no
  // handler could be started.
  virtual Result<void> open_url(const std::string& url) = 0;
};

}  // namespace quorval::platform
