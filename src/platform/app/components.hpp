// The desktop components the shell's commands use: notifications and the URL opener. The GTK layer
// provides the real ones; tests use fakes.
#pragma once

#include <string>

#include "platform/util/result.hpp"

namespace quorval::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a desktop notification. Not awaited: the showing happens on a task, and its outcome is not reported.
  virtual void show(std::string summary, std::string body) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the desktop's default handler for `url`, detached. Fails with the component's text when no
  // handler could be started.
  virtual Result<void> open_url(const std::string& url) = 0;
};

}  // namespace quorval::platform
