// The notification component against a real notification service on a D-Bus session bus of the test's own.
// The process keeps one connection to the first session bus it meets, so each story is one test: first no
// service on the bus, then one. The test's thread stands for the GUI thread: it runs the main context in which
// the component makes its calls and gets their replies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/notification_daemon.hpp"
#include "platform/gtk/notifier.hpp"
#include "support/display.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {
namespace {

using namespace std::chrono_literals;

// The outcomes of notifications shown through a notifier, each in its place once it has come.
class Outcomes {
 public:
  using Slot = std::shared_ptr<std::optional<Result<void>>>;

  Slot show(platform::DesktopNotifier& notifier, std::string summary, std::string body = "") {
    auto slot = std::make_shared<std::optional<Result<void>>>();
    notifier.show_then(std::move(summary), std::move(body), [slot](Result<void> outcome) { *slot = outcome; });
    return slot;
  }

  // Runs the main context until `condition` holds, for at most `limit`.
  template <class Condition>
  static bool serve_until(Condition condition, std::chrono::milliseconds limit = 30s) {
    return eventually(
        [&] {
          while (g_main_context_iteration(nullptr, FALSE)) {}
          return condition();
        },
        limit, 5ms);
  }

  // The outcome of `slot`, running the main context until it comes.
  static std::optional<Result<void>> wait(const Slot& slot) {
    serve_until([&] { return slot->has_value(); });
    return *slot;
  }
};

TEST(DesktopNotifier, shows_each_notification_on_the_service_under_the_executables_name_and_says_when_there_is_none) {
#if defined(__SANITIZE_THREAD__)
  // GLib's D-Bus thread takes locks of GLib's own making, which ThreadSanitizer cannot see, so it reports
  // races inside GLib that are none.
  GTEST_SKIP() << "GLib's D-Bus traffic cannot be checked by ThreadSanitizer";
#endif
  DbusSession bus;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  platform::DesktopNotifier notifier;
  Outcomes outcomes;

  auto nobody = Outcomes::wait(outcomes.show(notifier, "Filled", "ES 5010.25"));
  ASSERT_TRUE(nobody.has_value());
  ASSERT_FALSE(nobody->ok());
  EXPECT_THAT(nobody->error_text(), ::testing::HasSubstr("org.freedesktop.Notifications"));
  // Not awaited, and harmless with nobody to show it.
  notifier.show("Nobody", "listens");
  EXPECT_TRUE(Outcomes::serve_until([&] { return notifier.in_flight() == 0; }));

  NotificationDaemon daemon(bus);
  // Texts longer than a string keeps inline, several calls under way at once.
  const std::string body(200, 'b');
  constexpr int kShown = 8;
  for (int i = 0; i < kShown; ++i) notifier.show("Order " + std::to_string(i) + std::string(100, 'x'), body);
  EXPECT_TRUE(Outcomes::serve_until([&] { return notifier.in_flight() == 0; }));
  const std::string name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const std::string notify = "Notify \"" + name + "\" 0 \"" + name + "\" ";
  const std::string prefix = notify + "\"Order ";
  for (int i = 0; i < kShown; ++i)
    EXPECT_TRUE(daemon.wait_for(prefix + std::to_string(i) + std::string(100, 'x') + "\" \"" + body + "\"", 30s)) << i;
  auto direct = Outcomes::wait(outcomes.show(notifier, "Direct"));
  ASSERT_TRUE(direct.has_value());
  EXPECT_TRUE(direct->ok());
  EXPECT_TRUE(daemon.wait_for(notify + R"("Direct" "")", 30s));
  EXPECT_EQ(daemon.notifications().size(), kShown + 1u);
}

// A service that holds its answers: notifications wait for it without a thread each, up to a bound past which
// they are dropped, and each gives its place back when it is answered or its time is up.
class HeldNotifications : public ::testing::Test {
 protected:
  HeldNotifications() { setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1); }

  static std::string names() {
    std::string n;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      n += read_file(task.path() / "comm");
    return n;
  }
  static std::size_t threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  }

  DbusSession bus_;
  HeldNotificationService service_{bus_};
  Outcomes outcomes_;
};

TEST_F(HeldNotifications, wait_for_the_service_without_a_thread_each_and_past_the_bound_are_dropped) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "GLib's D-Bus traffic cannot be checked by ThreadSanitizer";
#endif
  platform::DesktopNotifier notifier(platform::DesktopNotifier::Options{.in_flight_limit = 16});
  // One call first, so that GIO's own D-Bus thread is running before the threads are counted.
  ASSERT_TRUE(Outcomes::wait(outcomes_.show(notifier, "first")).value_or(err("none")).ok());
  const std::size_t threads_before = threads();

  std::vector<Outcomes::Slot> held;
  for (int i = 0; i < 15; ++i) held.push_back(outcomes_.show(notifier, "hold " + std::to_string(i)));
  ASSERT_TRUE(Outcomes::serve_until([&] { return service_.arrived("hold 14") == 1; }));
  // While the service holds fifteen, another notification goes through at once.
  auto quick = Outcomes::wait(outcomes_.show(notifier, "quick"));
  ASSERT_TRUE(quick.has_value());
  EXPECT_TRUE(quick->ok());
  // The sixteenth held call fills the bound; the ones after it are dropped and never reach the service.
  held.push_back(outcomes_.show(notifier, "hold 15"));
  ASSERT_TRUE(Outcomes::serve_until([&] { return service_.arrived("hold 15") == 1; }));
  auto dropped = outcomes_.show(notifier, "hold dropped");
  ASSERT_TRUE(dropped->has_value());
  EXPECT_EQ(dropped->value().error_text(), platform::kTooManyNotifications);
  EXPECT_EQ(notifier.in_flight(), 16u);
  for (const auto& slot : held) EXPECT_FALSE(slot->has_value());
  EXPECT_LE(threads(), threads_before) << names();

  ASSERT_TRUE(service_.release());
  ASSERT_TRUE(Outcomes::serve_until([&] { return notifier.in_flight() == 0; }));
  for (const auto& slot : held) EXPECT_TRUE(slot->has_value() && (*slot)->ok());
  auto after = Outcomes::wait(outcomes_.show(notifier, "after"));
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->ok());
  EXPECT_EQ(service_.arrived("hold dropped"), 0u);
}

TEST_F(HeldNotifications, a_call_the_service_never_answers_gives_its_place_back_when_its_time_is_up) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "GLib's D-Bus traffic cannot be checked by ThreadSanitizer";
#endif
  platform::DesktopNotifier notifier(platform::DesktopNotifier::Options{.in_flight_limit = 1, .timeout = 500ms});
  auto held = outcomes_.show(notifier, "hold");
  auto outcome = Outcomes::wait(held);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->ok());
  EXPECT_EQ(service_.arrived("hold"), 1u);
  EXPECT_EQ(notifier.in_flight(), 0u);
  auto next = Outcomes::wait(outcomes_.show(notifier, "next"));
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->ok());
}

}  // namespace
}  // namespace quorval::test
