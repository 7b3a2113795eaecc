// Dialogs waiting for the user and notifications waiting for their service, from a real window: the page of a
// shell built for tests (the driven bundle, tests/support/driven_shell.hpp) opens many open dialogs of GTK's own
// file chooser and sends many notifications to a service on the test's bus that never answers them
// (tests/support/held_notifications.py), and the shell's other commands, a new dialog and the shell's thread
// count are looked at meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "platform/gtk/file_dialogs.hpp"
#include "platform/gtk/notifier.hpp"
#include "platform/tasks/task_runtime.hpp"
#include "platform/util/json.hpp"
#include "support/display.hpp"
#include "support/driven_shell.hpp"
#include "support/eventually.hpp"
#include "support/https_server.hpp"
#include "support/notification_daemon.hpp"

namespace quorval::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kOpenTitle = "Open File";
// Older than the shell: the check finds nothing to offer.
const std::string kOlderManifest = R"({"version":"0.2.0-alpha.27","pub_date":"2025-03-01T10:00:00Z","platforms":{}})";

class WaitingDialogsAndNotifications : public ::testing::Test {
 protected:
  WaitingDialogsAndNotifications() {
    xenv_ = inherited_environment();
    xenv_["DISPLAY"] = display_.name();
    server_.route("/latest.json", HttpsServer::Route{.body = kOlderManifest});

    fs::create_directories(dir_ / "config/glib-2.0/settings");
    fs::create_directories(dir_ / "start");
    ShellUnderTest::Options options;
    options.executable = QUORVAL_DRIVEN_SHELL;
    // GTK's own chooser, starting in an empty folder rather than among the recent files.
    std::ofstream(dir_ / "config/glib-2.0/settings/keyfile") << "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n";
    options.env = {{"QUORVAL_TEST_UPDATE_ENDPOINT", server_.url("/latest.json")},
                   {"QUORVAL_TEST_UPDATE_CA", server_.ca_file().string()},
                   {"no_proxy", "*"},
                   {"NO_PROXY", "*"},
                   {"GTK_USE_PORTAL", "0"},
                   {"GSETTINGS_BACKEND", "keyfile"},
                   {"XDG_CONFIG_HOME", (dir_ / "config").string()}};
    const fs::path previous = fs::current_path();
    fs::current_path(dir_ / "start");
    shell_ = std::make_unique<DrivenShell>(display_, bus_, options);
    fs::current_path(previous);
  }

  std::vector<std::string> open_dialogs() { return visible_windows(xenv_, std::string("^") + kOpenTitle + "$"); }

  std::size_t shell_threads() {
    std::size_t n = 0;
    std::error_code error;
    for (fs::directory_iterator task("/proc/" + std::to_string(shell_->process().pid()) + "/task", error), end;
         !error && task != end; task.increment(error))
      ++n;
    return n;
  }

  // The outcomes of `ids`, each waited for at most `limit`.
  std::vector<Json> outcomes(const std::vector<int>& ids, std::chrono::milliseconds limit = 60s) {
    std::vector<Json> all;
    for (int id : ids) all.push_back(shell_->outcome(id, limit).value_or(Json()));
    return all;
  }

  TempDir dir_;
  HttpsServer server_;
  XvfbDisplay display_;
  DbusSession bus_;
  HeldNotificationService service_{bus_};
  std::map<std::string, std::string> xenv_;
  std::unique_ptr<DrivenShell> shell_;
};

TEST_F(WaitingDialogsAndNotifications,
       keep_no_command_or_new_dialog_waiting_and_hold_no_thread_each_up_to_their_bounds) {
  constexpr std::size_t kDialogs = 200, kNotifications = 200;
  // The same commands on the idle shell, for the log.
  auto seconds_since = [](auto start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const auto idle = std::chrono::steady_clock::now();
  EXPECT_EQ(shell_->outcome(shell_->order("main", "update_check"), 60s), (Json{{"value", nullptr}}));
  EXPECT_TRUE(shell_->outcome(shell_->order("main", "runtime_connection"), 60s));
  std::cerr << "[ waiting ] idle: update_check and runtime_connection answered in " << seconds_since(idle) << " s\n";
  const std::size_t idle_threads = shell_threads();

  // Notifications first: the service holds every one it gets, and the shell stops sending at its bound; each
  // call still answers true at once.
  std::vector<DrivenShell::Call> notifications;
  for (std::size_t i = 0; i < kNotifications; ++i)
    notifications.push_back({"notify", Json{{"title", "hold " + std::to_string(i)}}});
  for (const auto& outcome : outcomes(shell_->order_together("main", notifications)))
    EXPECT_EQ(outcome, (Json{{"value", true}}));
  EXPECT_TRUE(
      eventually([&] { return service_.arrived_starting("hold ") == platform::kNotificationsInFlightLimit; }, 60s))
      << service_.arrived_starting("hold ") << " notifications reached the service";

  // Then the dialogs, every one of them on screen at once.
  const auto started = std::chrono::steady_clock::now();
  std::vector<DrivenShell::Call> picks(kDialogs, {"pick_files", Json{{"multiple", true}, {"filters", Json::array()}}});
  const auto pick_ids = shell_->order_together("main", picks);
  std::vector<std::string> shown;
  EXPECT_TRUE(eventually([&] { return (shown = open_dialogs()).size() >= kDialogs; }, 120s, 500ms))
      << shown.size() << " of " << kDialogs << " dialogs were shown\n"
      << shell_->diagnostics();
  std::cerr << "[ waiting ] " << shown.size() << " dialogs shown in " << seconds_since(started) << " s\n";

  // The other commands answer meanwhile: the update check goes out to the release server and back.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(shell_->outcome(shell_->order("main", "update_check"), 60s), (Json{{"value", nullptr}}));
  auto connection = shell_->outcome(shell_->order("main", "runtime_connection"), 60s);
  ASSERT_TRUE(connection);
  EXPECT_TRUE((*connection)["value"]["port"].is_number()) << *connection;
  std::cerr << "[ waiting ] update_check and runtime_connection answered in " << seconds_since(asked) << " s\n";

  // Once the shell has taken in the new windows, a check takes as long as on the idle shell.
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(shell_->outcome(shell_->order("main", "update_check"), 60s), (Json{{"value", nullptr}}));
  std::cerr << "[ waiting ] update_check answered again in " << seconds_since(again) << " s\n";

  // A new dialog opens, and answers when the user closes it.
  const auto opened = std::chrono::steady_clock::now();
  const auto newest = shell_->order("main", "pick_files", Json{{"multiple", false}, {"filters", Json::array()}});
  std::string id;
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& candidate : open_dialogs())
          if (std::find(shown.begin(), shown.end(), candidate) == shown.end()) id = candidate;
        return !id.empty();
      },
      60s, 200ms))
      << "no new dialog was shown";
  for (int attempt = 0; !id.empty() && attempt < 20 && !shell_->answered(newest); ++attempt) {
    run_command({"xdotool", "windowfocus", "--sync", id}, xenv_);
    run_command({"xdotool", "key", "Escape"}, xenv_);
    eventually([&] { return shell_->answered(newest); }, 3s);
  }
  EXPECT_EQ(shell_->outcome(newest, 30s), (Json{{"value", Json::array()}}));
  std::cerr << "[ waiting ] a new dialog shown and answered in " << seconds_since(opened) << " s\n";

  // No dialog and no notification holds a thread: the shell has the threads it had when idle (its task
  // workers, the blocking thread of the first check, GTK's, GLib's and WebKit's own) and at most a few more
  // workers of GLib's, where a thread for each would have added hundreds.
  const std::size_t busy_threads = shell_threads();
  std::cerr << "[ waiting ] threads: " << idle_threads << " idle, " << busy_threads << " with " << kDialogs
            << " dialogs and " << platform::kNotificationsInFlightLimit << " notifications waiting\n";
  EXPECT_LE(busy_threads, idle_threads + 16);
  for (int pick : pick_ids) EXPECT_FALSE(shell_->answered(pick));

  // Up to the bound of dialogs on screen; one more is refused at once.
  const std::size_t room = platform::kOpenDialogLimit - kDialogs;
  std::vector<DrivenShell::Call> more(room + 1, picks.front());
  const auto more_ids = shell_->order_together("main", more);
  std::vector<int> refused;
  EXPECT_TRUE(eventually(
      [&] {
        refused.clear();
        for (int pick : more_ids)
          if (shell_->answered(pick)) refused.push_back(pick);
        return !refused.empty();
      },
      60s, 200ms));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(shell_->outcome(refused.front()), (Json{{"error", std::string(platform::kNoFileDialog)}}));
  EXPECT_TRUE(eventually([&] { return open_dialogs().size() == platform::kOpenDialogLimit; }, 60s, 500ms))
      << open_dialogs().size() << " dialogs are shown";
}

}  // namespace
}  // namespace quorval::test
