// The notification component against a real notification service on a D-Bus session bus of the test's own.
// libnotify keeps one connection per process to the first session bus it meets, so the whole story is one
// test: first no service on the bus, then one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/notification_daemon.hpp"
#include "platform/gtk/notifier.hpp"
#include "support/display.hpp"

namespace quorval::test {
namespace {

using namespace std::chrono_literals;

TEST(DesktopNotifier, ShowsEachNotificationOnTheServiceUnderTheExecutablesNameAndSaysWhenThereIsNone) {
#if defined(__SANITIZE_THREAD__)
  // GLib's D-Bus thread takes locks of GLib's own making, which ThreadSanitizer cannot see, so it reports
  // races inside GLib that are none.
  GTEST_SKIP() << "libnotify's D-Bus traffic cannot be checked by ThreadSanitizer";
#endif
  DbusSession bus;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  platform::DesktopNotifier notifier;

  auto nobody = notifier.show_now("Filled", "ES 5010.25");
  ASSERT_FALSE(nobody.ok());
  EXPECT_THAT(nobody.error_text(), ::testing::HasSubstr("org.freedesktop.Notifications"));
  // Not awaited, and harmless with nobody to show it.
  notifier.show("Nobody", "listens");

  NotificationDaemon daemon(bus);
  // Texts longer than a string keeps inline, from several calls at once on the blocking pool.
  const std::string body(200, 'b');
  constexpr int kShown = 8;
  for (int i = 0; i < kShown; ++i) notifier.show("Order " + std::to_string(i) + std::string(100, 'x'), body);
  const std::string name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const std::string notify = "Notify \"" + name + "\" 0 \"" + name + "\" ";
  const std::string prefix = notify + "\"Order ";
  for (int i = 0; i < kShown; ++i)
    EXPECT_TRUE(daemon.wait_for(prefix + std::to_string(i) + std::string(100, 'x') + "\" \"" + body + "\"", 30s)) << i;
  EXPECT_TRUE(notifier.show_now("Direct", "").ok());
  EXPECT_TRUE(daemon.wait_for(notify + R"("Direct" "")", 30s));
  EXPECT_EQ(daemon.notifications().size(), kShown + 1u);
}

}  // namespace
}  // namespace quorval::test
