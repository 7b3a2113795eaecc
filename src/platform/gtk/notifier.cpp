#include "platform/gtk/notifier.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <memory>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/tasks/task_runtime.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::platform {
namespace {

constexpr std::string_view kNoSessionBus = "the notification service could not be reached: {}";
constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// The service's own default for how long a notification stays.
constexpr gint32 kServiceDefaultTimeout = -1;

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

// The call goes straight over GIO's shared session connection, which is safe to use from several threads at
// once, so no lock is held while the service takes its time and notifications shown together do not wait for
// each other.
Result<void> DesktopNotifier::show_as(const std::string& app_name, const std::string& summary,
                                      const std::string& body) {
  GErrorOwner error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return err(format(kNoSessionBus, error.message_or("no session bus")));

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
  // The application's name stands for its icon too: the desktop finds the icon installed under it. The call
  // takes the floating arguments; the reply is ours.
  GVariant* args = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, app_name.c_str(), summary.c_str(),
                                 body.c_str(), nullptr, &hints, kServiceDefaultTimeout);
  std::unique_ptr<GVariant, decltype(&g_variant_unref)> reply(
      g_dbus_connection_call_sync(bus.get(), kNotificationsName, kNotificationsPath, kNotificationsName, "Notify",
                                  args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()),
      &g_variant_unref);
  if (!reply) return err(error.message_or("the notification was not shown"));
  return ok();
}

void DesktopNotifier::show(tasks::TaskRuntime& tasks, std::string summary, std::string body) {
  // The D-Bus call blocks until the service answers (or its time-out), so it runs on the blocking pool, and
  // nobody waits for it.
  tasks.submit_blocking([app = app_name_, s = std::move(summary), b = std::move(body)] { (void)show_as(app, s, b); });
}

std::shared_ptr<Notifier> make_desktop_notifier() { return std::make_shared<DesktopNotifier>(); }

}  // namespace quorval::platform
