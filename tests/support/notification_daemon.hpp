// A desktop notification service on a test's own session bus: python3-dbusmock's notification daemon, which
// answers every Notify call and logs it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/display.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {

class NotificationDaemon {
 public:
  // Returns once the service owns its bus name; throws when it does not come up.
  explicit NotificationDaemon(const DbusSession& bus);

  // The logged Notify calls so far, one line each without the time stamp, e.g.
  // `Notify "app" 0 "icon" "summary" "body" [] {...} -1`.
  std::vector<std::string> notifications() const;
  // Waits up to `limit` for a notification line that begins with `prefix`.
  bool wait_for(const std::string& prefix, std::chrono::milliseconds limit) const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace quorval::test
