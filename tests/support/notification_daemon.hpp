// Desktop notification services on a test's own session bus: python3-dbusmock's notification daemon, which
// answers every Notify call and logs it, and one that holds back the answers the test wants held.
#pragma once

#include <chrono>
#include <map>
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

// The service of support/held_notifications.py: a Notify call whose summary begins with "hold" is answered only
// when a call "release" arrives; every other one is answered at once.
class HeldNotificationService {
 public:
  // Returns once the service owns its bus name; throws when it does not come up.
  explicit HeldNotificationService(const DbusSession& bus);

  // How many Notify calls with this summary have arrived, and how many whose summary begins with `prefix`.
  std::size_t arrived(const std::string& summary) const;
  std::size_t arrived_starting(const std::string& prefix) const;
  // Sends "release" as another client, on which the service answers every call it holds.
  bool release() const;

 private:
  std::vector<std::string> summaries() const;

  TempDir dir_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace quorval::test
