// The notification component: desktop notifications the shell's commands show. The GTK layer provides the
// real one (over D-Bus); tests use a fake.
#pragma once

#include <string>

namespace quorval::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a desktop notification. Returns at once, from any thread: the showing is not awaited, holds no
  // thread while the desktop answers, and its outcome is not reported.
  virtual void show(std::string summary, std::string body) = 0;
};

}  // namespace quorval::platform
