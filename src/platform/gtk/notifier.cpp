#include "platform/gtk/notifier.hpp"

#include <libnotify/notify.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/tasks/task_runtime.hpp"

namespace quorval::platform {
namespace {

constexpr std::string_view kNotifyInitFailed = "the notification service could not be initialised";

// libnotify keeps one process-wide connection and is not safe to enter from two threads at once.
std::mutex& notify_mutex() {
  static std::mutex m;
  return m;
}

std::string executable_name() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "quorval-desktop";
  std::string full(path, static_cast<std::size_t>(n));
  auto slash = full.rfind('/');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

}  // namespace

DesktopNotifier::DesktopNotifier() : app_name_(executable_name()) {}

Result<void> DesktopNotifier::show_now(const std::string& summary, const std::string& body) {
  return show_as(app_name_, summary, body);
}

Result<void> DesktopNotifier::show_as(const std::string& app_name, const std::string& summary,
                                      const std::string& body) {
  std::lock_guard lock(notify_mutex());
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return err(std::string(kNotifyInitFailed));
  GObjectPtr<NotifyNotification> n(notify_notification_new(summary.c_str(), body.c_str(), app_name.c_str()));
  GErrorOwner error;
  if (notify_notification_show(n.get(), error.out())) return ok();
  return err(error.message_or("the notification was not shown"));
}

void DesktopNotifier::show(std::string summary, std::string body) {
  // The D-Bus call blocks until the service answers (or its time-out), so it runs on the blocking pool, and
  // nobody waits for it.
  tasks::submit_blocking([app = app_name_, s = std::move(summary), b = std::move(body)] { (void)show_as(app, s, b); });
}

std::shared_ptr<Notifier> make_desktop_notifier() { return std::make_shared<DesktopNotifier>(); }

}  // namespace quorval::platform
