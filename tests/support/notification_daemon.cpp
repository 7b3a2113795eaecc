#include "support/notification_daemon.hpp"

#include <sstream>
#include <stdexcept>

#include "support/eventually.hpp"

namespace quorval::test {

NotificationDaemon::NotificationDaemon(const DbusSession& bus) {
  auto env = inherited_environment();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  ChildOptions options{.env = env, .stdout_file = dir_ / "out", .stderr_file = dir_ / "err"};
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "--logfile",
                               (dir_ / "log").string()},
      options);
  bool owned = eventually(
      [&] {
        if (!process_->running()) return true;
        auto r = run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
                              "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications"},
                             env, std::chrono::seconds(5));
        return r.output.find("true") != std::string::npos;
      },
      std::chrono::seconds(20));
  if (!owned || !process_->running())
    throw std::runtime_error("the notification daemon did not start: " + read_file(dir_ / "err"));
}

std::vector<std::string> NotificationDaemon::notifications() const {
  std::vector<std::string> lines;
  std::istringstream log(read_file(dir_ / "log"));
  std::string line;
  while (std::getline(log, line)) {
    auto call = line.find(' ');  // after the time stamp
    if (call != std::string::npos && line.compare(call + 1, 7, "Notify ") == 0) lines.push_back(line.substr(call + 1));
  }
  return lines;
}

bool NotificationDaemon::wait_for(const std::string& prefix, std::chrono::milliseconds limit) const {
  return eventually(
      [&] {
        for (const auto& line : notifications())
          if (line.rfind(prefix, 0) == 0) return true;
        return false;
      },
      limit);
}

}  // namespace quorval::test
