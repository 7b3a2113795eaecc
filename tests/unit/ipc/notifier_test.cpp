// The notification component against a real notification service on a D-Bus session bus of the test's own.
// The process keeps one connection to the first session bus it meets, so each story is one test: first no
// service on the bus, then one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <future>
#include <string>

#include "support/notification_daemon.hpp"
#include "platform/gtk/notifier.hpp"
#include "support/display.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {
namespace {

using namespace std::chrono_literals;

TEST(DesktopNotifier, shows_each_notification_on_the_service_under_the_executables_name_and_says_when_there_is_none) {
#if defined(__SANITIZE_THREAD__)
  // GLib's D-Bus thread takes locks of GLib's own making, which ThreadSanitizer cannot see, so it reports
  // races inside GLib that are none.
  GTEST_SKIP() << "GLib's D-Bus traffic cannot be checked by ThreadSanitizer";
#endif
  DbusSession bus;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  platform::DesktopNotifier notifier;
  auto tasks = tasks::TaskRuntime::start();

  auto nobody = notifier.show_now("Filled", "ES 5010.25");
  ASSERT_FALSE(nobody.ok());
  EXPECT_THAT(nobody.error_text(), ::testing::HasSubstr("org.freedesktop.Notifications"));
  // Not awaited, and harmless with nobody to show it.
  notifier.show(*tasks, "Nobody", "listens");

  NotificationDaemon daemon(bus);
  // Texts longer than a string keeps inline, from several calls at once on the blocking pool.
  const std::string body(200, 'b');
  constexpr int kShown = 8;
  for (int i = 0; i < kShown; ++i) notifier.show(*tasks, "Order " + std::to_string(i) + std::string(100, 'x'), body);
  const std::string name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const std::string notify = "Notify \"" + name + "\" 0 \"" + name + "\" ";
  const std::string prefix = notify + "\"Order ";
  for (int i = 0; i < kShown; ++i)
    EXPECT_TRUE(daemon.wait_for(prefix + std::to_string(i) + std::string(100, 'x') + "\" \"" + body + "\"", 30s)) << i;
  EXPECT_TRUE(notifier.show_now("Direct", "").ok());
  EXPECT_TRUE(daemon.wait_for(notify + R"("Direct" "")", 30s));
  EXPECT_EQ(daemon.notifications().size(), kShown + 1u);
}

TEST(DesktopNotifier, a_notification_the_service_holds_keeps_no_other_one_waiting) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "GLib's D-Bus traffic cannot be checked by ThreadSanitizer";
#endif
  DbusSession bus;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  TempDir dir;
  const auto log = dir.path() / "log";
  auto env = inherited_environment();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  ChildProcess service({"/usr/bin/python3", std::string(QUORVAL_SOURCE_DIR) + "/tests/support/held_notifications.py",
                        log.string()},
                       ChildOptions{.env = env, .stderr_file = dir.path() / "err"});
  platform::DesktopNotifier notifier;
  auto logged = [&](const std::string& line) {
    return eventually([&] { return read_file(log).find(line + "\n") != std::string::npos; }, 30s);
  };

  ASSERT_TRUE(eventually(
      [&] {
        auto r = run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
                              "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications"},
                             env, 5s);
        return r.output.find("true") != std::string::npos;
      },
      30s))
      << read_file(dir.path() / "err");

  auto held = std::async(std::launch::async, [&] { return notifier.show_now("hold", ""); });
  ASSERT_TRUE(logged("Notify hold")) << read_file(dir.path() / "err");

  // While the service holds that answer, another notification goes through at once.
  auto quick = std::async(std::launch::async, [&] { return notifier.show_now("quick", ""); });
  ASSERT_EQ(quick.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(quick.get().ok());
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);

  EXPECT_TRUE(notifier.show_now("release", "").ok());
  ASSERT_EQ(held.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(held.get().ok());
}

}  // namespace
}  // namespace quorval::test
