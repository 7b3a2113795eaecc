// The notification component: desktop notifications through the D-Bus service org.freedesktop.Notifications
// (its Notify call over the session bus). The application name and the icon name are the executable's file name.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/components/notifier/notifier.hpp"
#include "platform/util/completion.hpp"
#include "platform/util/result.hpp"

namespace quorval::platform {

// The most notifications sent and not yet answered by the service. A desktop shows a handful at a time; the
// bound keeps a service that stops answering, and a page that floods the shell with notifications, from
// piling up calls without end. Past it, a notification is dropped: `notify` neither waits for the showing nor
// reports how it went, so nobody waits for one that never goes out.
inline constexpr std::size_t kNotificationsInFlightLimit = 64;
// How long a Notify call waits for the service's reply before its place among those in flight is given back.
// A service answers within milliseconds, or within a few seconds when the bus first has to start it; a call
// still unanswered after this is taken as lost. It is well below GIO's own default of 25 s, so a service that
// has hung frees its places soon.
inline constexpr std::chrono::milliseconds kNotifyTimeout = std::chrono::seconds(10);
// The outcome of a notification dropped because the bound was reached.
inline constexpr std::string_view kTooManyNotifications = "too many notifications are waiting for the service";

// What the notifier shares with its calls under way (defined with it).
struct NotifierState;

class DesktopNotifier final : public Notifier {
 public:
  struct Options {
    std::size_t in_flight_limit = kNotificationsInFlightLimit;
    std::chrono::milliseconds timeout = kNotifyTimeout;
  };
  DesktopNotifier() : DesktopNotifier(Options{}) {}
  explicit DesktopNotifier(Options options);

  // Hands the showing to the GUI thread's main context, where the session bus is got and the Notify call made
  // asynchronously: no thread waits for the service. The caller learns nothing of how it went: no service, a
  // refused call, a call dropped past the bound and a shown notification look alike.
  void show(std::string summary, std::string body) override;

  // What show() does, with its outcome given to `done` in the GUI thread's main context (at once, on the
  // calling thread, for a notification dropped past the bound): nothing, or the bus's text.
  void show_then(std::string summary, std::string body, Completion<Result<void>> done);

  // How many notifications are sent and not yet answered (or timed out).
  std::size_t in_flight() const;

 private:
  std::shared_ptr<NotifierState> state_;
};

std::shared_ptr<Notifier> make_desktop_notifier();

}  // namespace quorval::platform
