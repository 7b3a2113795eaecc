#include "platform/gtk/notifier.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::platform {

struct NotifierState {
  std::string app_name;
  std::size_t in_flight_limit = kNotificationsInFlightLimit;
  gint timeout_ms = -1;
  std::atomic<std::size_t> in_flight{0};
  // The session bus once it was got, touched on the GUI thread only. Kept, so that later notifications go out
  // on it at once: getting it anew would connect again, on a thread of GIO's.
  GObjectPtr<GDBusConnection> bus;
};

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

// One notification from its hand-over to the GUI thread until the service's answer. It holds its place among
// those in flight, and gives it back with its outcome.
struct NotifyCall {
  std::shared_ptr<NotifierState> state;
  std::string summary;
  std::string body;
  Completion<Result<void>> done;

  // A call freed before its answer (its turn on the GUI thread never came) still gives its place back.
  ~NotifyCall() {
    if (done) finish(err("the notification was not sent"));
  }
  void finish(Result<void> outcome) {
    state->in_flight.fetch_sub(1);
    std::exchange(done, {})(std::move(outcome));
  }
};

void on_reply(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
  GErrorOwner error;
  std::unique_ptr<GVariant, decltype(&g_variant_unref)> reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()), &g_variant_unref);
  if (!reply) return call->finish(err(error.message_or("the notification was not shown")));
  call->finish(ok());
}

// Makes the Notify call on `bus`; its reply comes to the GUI thread's main context.
void send(std::unique_ptr<NotifyCall> call, GDBusConnection* bus) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
  // The application's name stands for its icon too: the desktop finds the icon installed under it. The call
  // takes the floating arguments.
  const std::string& app = call->state->app_name;
  GVariant* args = g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, app.c_str(), call->summary.c_str(),
                                 call->body.c_str(), nullptr, &hints, kServiceDefaultTimeout);
  const gint timeout = call->state->timeout_ms;
  g_dbus_connection_call(bus, kNotificationsName, kNotificationsPath, kNotificationsName, "Notify", args,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, on_reply, call.release());
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
  GErrorOwner error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, error.out()));
  if (!bus) return call->finish(err(format(kNoSessionBus, error.message_or("no session bus"))));
  GDBusConnection* connection = bus.get();
  if (!call->state->bus || g_dbus_connection_is_closed(call->state->bus.get())) call->state->bus = std::move(bus);
  send(std::move(call), connection);
}

// On the GUI thread: sends on the session bus when it was got already, else asks for it without blocking (GIO
// shares one connection among the requests made while it connects).
gboolean start_call(gpointer data) {
  auto call = std::move(*static_cast<std::unique_ptr<NotifyCall>*>(data));
  GDBusConnection* bus = call->state->bus.get();
  if (bus && !g_dbus_connection_is_closed(bus)) {
    send(std::move(call), bus);
  } else {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, call.release());
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

DesktopNotifier::DesktopNotifier(Options options) : state_(std::make_shared<NotifierState>()) {
  state_->app_name = executable_name();
  state_->in_flight_limit = options.in_flight_limit;
  state_->timeout_ms = static_cast<gint>(options.timeout.count());
}

void DesktopNotifier::show_then(std::string summary, std::string body, Completion<Result<void>> done) {
  if (state_->in_flight.fetch_add(1) >= state_->in_flight_limit) {
    state_->in_flight.fetch_sub(1);
    return done(err(std::string(kTooManyNotifications)));
  }
  std::unique_ptr<NotifyCall> call(new NotifyCall{state_, std::move(summary), std::move(body), std::move(done)});
  // The call is made from the GUI thread's main context, where its replies come back: at once when this is
  // the GUI thread, else as soon as its loop gets to it.
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, start_call,
                             new std::unique_ptr<NotifyCall>(std::move(call)),
                             [](gpointer data) { delete static_cast<std::unique_ptr<NotifyCall>*>(data); });
}

void DesktopNotifier::show(std::string summary, std::string body) {
  show_then(std::move(summary), std::move(body), [](Result<void>) {});
}

std::size_t DesktopNotifier::in_flight() const { return state_->in_flight.load(); }

std::shared_ptr<Notifier> make_desktop_notifier() { return std::make_shared<DesktopNotifier>(); }

}  // namespace quorval::platform
