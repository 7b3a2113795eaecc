// The notification component: desktop notifications the shell's commands show. The GTK layer provides the
// real one (over D-Bus); tests use a fake.
#pragma once

#include <string>

#include "platform/tasks/task_runtime.hpp"

namespace quorval::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a desktop notification. Not awaited: the showing happens on the blocking pool of `tasks`, and its
  // outcome is not reported.
  virtual void show(tasks::TaskRuntime& tasks, std::string summary, std::string body) = 0;
};

}  // namespace quorval::platform
