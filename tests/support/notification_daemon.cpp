/*
 * Two wrappers start a Python D-Bus service on the test's session bus and wait until it owns
 * org.freedesktop.Notifications, probing with gdbus for up to 20 seconds. Both learn which Notify
 * calls arrived by reading the service's log file: the dbusmock daemon's lines put a time stamp
 * before the call, while the held service's lines begin with "Notify " and then the summary.
 * HeldNotificationService keeps the bus environment so that `release` can call Notify as a
 * separate gdbus client.
 */
#include "support/notification_daemon.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "support/eventually.hpp"

namespace quorval::test {

namespace {

// Waits until the bus has an owner of the notification service's name, while `process` runs.
bool service_owns_its_name(ChildProcess& process, const std::map<std::string, std::string>& env) {
  bool owned = eventually(
      [&] {
        // A process that has ended also ends the wait at once; the check after the wait tells that
        // apart from success.
        if (!process.running()) return true;
        auto r = run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
                              "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications"},
                             env, std::chrono::seconds(5));
        // "true" anywhere in the printed reply to NameHasOwner counts as owned; anything else, a
        // timeout included, means probe again.
        return r.output.find("true") != std::string::npos;
      },
      std::chrono::seconds(20));
  return owned && process.running();
}

// The inherited environment with the bus address replaced, so gdbus and the service both use the
// test's bus.
std::map<std::string, std::string> bus_environment(const DbusSession& bus) {
  auto env = inherited_environment();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  return env;
}

}  // namespace

NotificationDaemon::NotificationDaemon(const DbusSession& bus) {
  auto env = bus_environment(bus);
  // stderr goes to a file so a failed start can quote it in the exception.
  ChildOptions options{.env = env, .stdout_file = dir_ / "out", .stderr_file = dir_ / "err"};
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "--logfile",
                               (dir_ / "log").string()},
      options);
  if (!service_owns_its_name(*process_, env))
    throw std::runtime_error("the notification daemon did not start: " + read_file(dir_ / "err"));
}

HeldNotificationService::HeldNotificationService(const DbusSession& bus) : env_(bus_environment(bus)) {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3",
                               std::string(QUORVAL_SOURCE_DIR) + "/tests/support/held_notifications.py",
                               (dir_ / "log").string()},
      ChildOptions{.env = env_, .stderr_file = dir_ / "err"});
  if (!service_owns_its_name(*process_, env_))
    throw std::runtime_error("the notification service did not start: " + read_file(dir_ / "err"));
}

std::vector<std::string> HeldNotificationService::summaries() const {
  std::vector<std::string> out;
  std::istringstream log(read_file(dir_ / "log"));
  for (std::string line; std::getline(log, line);)
    if (line.rfind("Notify ", 0) == 0) out.push_back(line.substr(7));
  return out;
}

std::size_t HeldNotificationService::arrived(const std::string& summary) const {
  auto all = summaries();
  // An exact match, and repeated summaries each count.
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), summary));
}

std::size_t HeldNotificationService::arrived_starting(const std::string& prefix) const {
  auto all = summaries();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

bool HeldNotificationService::release() const {
  // Notify's arguments in order: app name, replaces id 0, empty icon, summary "release", empty
  // body, no actions, no hints, timeout -1. Success means gdbus got an answer within 15 s.
  return run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                      "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify", "'test'",
                      "0", "''", "'release'", "''", "[]", "{}", "int32 -1"},
                     env_, std::chrono::seconds(15))
             .exit_code == 0;
}

std::vector<std::string> NotificationDaemon::notifications() const {
  std::vector<std::string> lines;
  std::istringstream log(read_file(dir_ / "log"));
  std::string line;
  while (std::getline(log, line)) {
    // The first space ends the time stamp; `compare` then checks the seven characters after it
    // against "Notify ".
    auto call = line.find(' ');  // after the time stamp
    if (call != std::string::npos && line.compare(call + 1, 7, "Notify ") == 0) lines.push_back(line.substr(call + 1));
  }
  return lines;
}

bool NotificationDaemon::wait_for(const std::string& prefix, std::chrono::milliseconds limit) const {
  return eventually(
      [&] {
        // True as soon as any logged line begins with `prefix`.
        for (const auto& line : notifications())
          if (line.rfind(prefix, 0) == 0) return true;
        return false;
      },
      limit);
}

}  // namespace quorval::test
