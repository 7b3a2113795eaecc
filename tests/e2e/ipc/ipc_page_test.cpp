// The IPC channel from real windows: the shell serves the bundle tests/e2e/bundles/ipc, whose page plays the
// case that the fake runtime's token names and reports what it saw to the test's harness server (whose port
// the page gets as the runtime's port from runtime_connection). What leaves the shell is observed where it
// lands: notifications on a notification service of the test's own bus, URLs at a recording default handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "platform/util/json.hpp"
#include "support/display.hpp"
#include "support/eventually.hpp"
#include "support/fake_runtime.hpp"
#include "support/harness_server.hpp"
#include "support/notification_daemon.hpp"

namespace quorval::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The start of every Notify call of the shell: application name and icon are the executable's file name.
const std::string kShellNotify = R"(Notify "quorval-desktop-ipc" 0 "quorval-desktop-ipc" )";

// The event payload of the page, as JSON.stringify writes it there.
// A call's outcome as the page reports it: its value, or its error text.
Json answered(Json value) { return Json{{"value", std::move(value)}}; }
Json failed(const std::string& text) { return Json{{"error", text}}; }

const std::string kGreeting =
    R"({"text":"naïve ✓ \"quoted\" </script>","numbers":[1,-2.5,0],"none":null,"nested":{"z":true,"a":[]}})";

class IpcInRealWindows : public ::testing::Test {
 protected:
  ~IpcInRealWindows() override {
    // A runtime still waiting for its signal gives up at once.
    std::ofstream(dir_ / "go").put('\n');
  }

  // Starts the shell with a fake runtime that announces the harness's port under the token `scenario`, at
  // once or, with `ready_on_go`, once the test creates the file "go".
  ShellUnderTest& start(const std::string& scenario, ShellUnderTest::Options options = {}, bool ready_on_go = false) {
    std::string body;
    if (ready_on_go) body += "n=0\nwhile [ ! -e \"$dir/go\" ] && [ $n -lt 1200 ]; do sleep 0.1; n=$((n+1)); done\n";
    body += "echo '{\"event\":\"ready\",\"port\":" + std::to_string(harness_.port()) + ",\"token\":\"" + scenario +
            "\"}'\nexec cat > /dev/null";
    runtime_ = std::make_unique<FakeRuntime>(dir_, "runtime", body);
    options.env["QUORVAL_RUNTIME_BIN"] = runtime_->path().string();
    options.executable = QUORVAL_IPC_SHELL;
    shell_ = std::make_unique<ShellUnderTest>(display_, bus_, std::move(options));
    return *shell_;
  }

  // The JSON body of the page's report to `path`, or nothing (with what the page and the shell said).
  std::optional<Json> report(const std::string& path, std::chrono::milliseconds limit = 90s) {
    auto body = harness_.wait_for_while(path, limit, [&] { return shell_->process().running(); });
    if (!body) {
      std::string seen;
      for (const auto& r : harness_.requests()) seen += "  " + r.method + " " + r.path + " " + r.body + "\n";
      ADD_FAILURE() << "no report to " << path << (shell_->process().running() ? "" : " (the shell has ended)")
                    << "; the harness got:\n" << seen << "the shell said:\n" << shell_->stderr_text();
      return std::nullopt;
    }
    Json json = Json::parse(*body, nullptr, false);
    if (json.is_discarded()) ADD_FAILURE() << "report to " << path << " is not JSON: " << *body;
    return json;
  }

  // Asks the window to close as a window manager does.
  void close_window(const std::string& id) {
    auto r = run_command({"/usr/bin/python3", std::string(QUORVAL_SOURCE_DIR) + "/tests/support/x_close.py", id},
                         shell_->display_env());
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }

  // Whether a window titled `title` is shown, or (with `shown` false) none is, within a few seconds. A search
  // that meets a window going away fails as if it had found nothing, so one answer is not taken as final.
  bool window_shown(const std::string& title, bool shown = true) {
    return eventually(
        [&] {
          auto r = run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                               shell_->display_env());
          return (r.exit_code == 0 && !r.output.empty()) == shown;
        },
        10s);
  }

  void expect_clean_exit() {
    auto status = shell_->process().wait_for(30s);
    ASSERT_TRUE(status) << "the shell did not end:\n" << shell_->stderr_text();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << shell_->stderr_text();
  }

  HarnessServer harness_;
  TempDir dir_;
  XvfbDisplay display_;
  DbusSession bus_;
  std::unique_ptr<FakeRuntime> runtime_;
  std::unique_ptr<ShellUnderTest> shell_;
};

// What a recording default handler got: one call's arguments and environment.
struct OpenCall {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// An xdg-open that writes its arguments (NUL-separated) and its environment to `out`, one pair of files per call.
std::filesystem::path recording_opener(const TempDir& dir, const std::filesystem::path& out) {
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(out);
  return dir.write("bin/xdg-open",
                   "#!/bin/sh\n"
                   "f='" + (out / "call").string() + ".'$$\n"
                   "env > \"$f.env\"\n"
                   "printf '%s\\0' \"$@\" > \"$f.tmp\" && mv \"$f.tmp\" \"$f.args\"\n",
                   true);
}

std::vector<OpenCall> recorded_calls(const std::filesystem::path& out) {
  std::vector<OpenCall> calls;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    if (entry.path().extension() != ".args") continue;
    OpenCall call;
    std::string args = read_file(entry.path());
    for (std::size_t at = 0, end; (end = args.find('\0', at)) != std::string::npos; at = end + 1)
      call.args.push_back(args.substr(at, end - at));
    std::istringstream env(read_file(std::filesystem::path(entry.path()).replace_extension(".env")));
    for (std::string line; std::getline(env, line);)
      if (auto eq = line.find('='); eq != std::string::npos) call.env[line.substr(0, eq)] = line.substr(eq + 1);
    calls.push_back(std::move(call));
  }
  return calls;
}

TEST_F(IpcInRealWindows, the_shells_commands_answer_with_their_texts_and_reach_the_desktop) {
  NotificationDaemon notifications(bus_);
  // The shell starts as from an AppImage, with a recording default handler first on its PATH.
  auto appdir = dir_ / "appdir";
  std::filesystem::create_directories(appdir / "usr/bin");
  auto opened = dir_ / "opened";
  recording_opener(dir_, opened);
  const std::string inherited_path = inherited_environment()["PATH"];
  ShellUnderTest::Options options;
  options.env = {{"PATH", (dir_ / "bin").string() + ":" + (appdir / "usr/bin").string() + ":" + inherited_path},
                 {"APPIMAGE", (dir_ / "Quorval.AppImage").string()},
                 {"APPDIR", appdir.string()},
                 {"ARGV0", "Quorval.AppImage"},
                 {"OWD", dir_.path().string()},
                 {"LD_LIBRARY_PATH", (appdir / "usr/lib").string()},
                 {"XDG_DATA_DIRS", (appdir / "usr/share").string() + ":/usr/share"}};
  start("texts", options);

  auto texts = report("/texts");
  ASSERT_TRUE(texts);
  const auto refused = [](const std::string& url) {
    return failed("refusing to open " + url + ": only http, https and mailto URLs are allowed");
  };
  const std::vector<std::pair<std::string, Json>> expected = {
      {"quit_capitalised", failed("Command Quit not found")},
      {"quit_with_space", failed("Command quit  not found")},
      {"notify_without_title",
       failed("invalid args `title` for command `notify`: command notify missing required key title")},
      {"notify_number_title",
       failed("invalid args `title` for command `notify`: invalid type: integer `5`, expected a string")},
      {"notify_null_body", answered(true)},
      {"notify_title_and_body", answered(true)},
      {"open_with_body", answered(nullptr)},
      {"open_empty", refused("")},
      {"open_leading_space", refused(" https://x")},
      {"open_file", refused("file:///etc/passwd")},
      {"open_javascript", refused("javascript:alert(1)")},
      {"open_capitals", answered(nullptr)},
      {"open_bare_mailto", answered(nullptr)},
      {"set_size", failed("Command plugin:window|set_size not allowed by ACL")},
      {"is_maximized", answered(false)},
  };
  for (const auto& [name, answer] : expected) EXPECT_EQ((*texts)[name], answer) << name;
  EXPECT_EQ(texts->size(), expected.size());

  // The two notifications that were valid, and only those, reached the service.
  EXPECT_TRUE(notifications.wait_for(kShellNotify + R"("Null body" "")", 30s));
  EXPECT_TRUE(notifications.wait_for(kShellNotify + R"("Filled" "ES 5010.25")", 30s));
  EXPECT_EQ(notifications.notifications().size(), 2u) << ::testing::PrintToString(notifications.notifications());

  // The three URLs that were allowed arrived, each whole as one argument, with the AppImage's entries gone.
  std::vector<OpenCall> calls;
  eventually([&] { return (calls = recorded_calls(opened)).size() >= 3; }, 30s);
  std::multiset<std::vector<std::string>> arguments;
  for (const auto& call : calls) {
    arguments.insert(call.args);
    for (const char* name : {"APPIMAGE", "APPDIR", "ARGV0", "OWD", "LD_LIBRARY_PATH"})
      EXPECT_EQ(call.env.count(name), 0u) << name << "=" << call.env.at(name);
    EXPECT_EQ(call.env.at("PATH"), (dir_ / "bin").string() + ":" + inherited_path);
    EXPECT_EQ(call.env.at("XDG_DATA_DIRS"), "/usr/share");
  }
  EXPECT_EQ(arguments, (std::multiset<std::vector<std::string>>{
                           {"https://quorval.test/a b?c=1&d=$HOME;x"}, {"HTTPS://Example.com"}, {"mailto:"}}));
}

TEST_F(IpcInRealWindows, tile_windows_opened_from_main_hear_its_event_as_written_and_may_close_themselves) {
  start("tiles");
  auto created = report("/created");
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, Json::parse(R"({"one":{"value":{"label":"tile-1"}},"empty":{"value":{"label":"tile-"}}})"));

  auto main = report("/greeting/main");
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)["payload"], kGreeting);
  for (auto [label, title] : {std::pair{"tile-1", "Tile 1"}, std::pair{"tile-", "Tile empty"}}) {
    auto greeting = report(std::string("/greeting/") + label);
    ASSERT_TRUE(greeting) << label;
    EXPECT_EQ((*greeting)["payload"], kGreeting) << label;
    EXPECT_EQ((*greeting)["is_maximized"], answered(false)) << label;
    EXPECT_EQ((*greeting)["title"], answered(title)) << label;
  }

  // Each tile's own close ran: only main is left, and it still works.
  auto left = report("/tiles-closed");
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, Json::parse(R"([{"label":"main","windowLabel":"main"}])"));
  EXPECT_TRUE(window_shown("Tile 1", false));
  EXPECT_TRUE(window_shown("Tile empty", false));
  EXPECT_TRUE(window_shown("Quorval"));
  EXPECT_TRUE(shell_->process().running()) << shell_->stderr_text();
}

TEST_F(IpcInRealWindows, a_frame_of_another_origin_reaches_no_command_at_all) {
  NotificationDaemon notifications(bus_);
  start("remote");
  auto remote = report("/remote");
  ASSERT_TRUE(remote);
  EXPECT_EQ((*remote)["origin"], "null");
  for (const auto& [call, result] : remote->items()) {
    if (call == "origin") continue;
    // The calls reach the shell, but its answer is not the frame's to read (it allows the app origin alone);
    // should the frame read one, it must be the refusal.
    if (result.contains("status")) {
      std::string command = call.substr(0, call.find(' '));
      EXPECT_EQ(result["status"], 400) << call;
      EXPECT_EQ(result["text"], Json("Command " + command + " not allowed by ACL").dump()) << call;
    } else {
      EXPECT_TRUE(result.contains("failed")) << call << ": " << result;
    }
  }

  // The same calls from the app's own content take effect; the frame's had none.
  auto control = report("/control");
  ASSERT_TRUE(control);
  EXPECT_EQ((*control)["title_before"], answered("Quorval"));
  EXPECT_EQ((*control)["notify"], answered(true));
  EXPECT_EQ((*control)["set_title"], answered(nullptr));
  EXPECT_EQ((*control)["emit"], answered(nullptr));
  EXPECT_EQ((*control)["title_after"], answered("Set by the app"));
  EXPECT_EQ((*control)["taken_over"], Json::array({"from the app"}));
  EXPECT_TRUE(window_shown("Set by the app"));
  EXPECT_TRUE(notifications.wait_for(kShellNotify + R"("From the app")", 30s));
  EXPECT_THAT(::testing::PrintToString(notifications.notifications()), Not(HasSubstr("From another origin")));
}

TEST_F(IpcInRealWindows, a_closed_main_window_asks_its_page_which_may_keep_it_open_or_let_it_go) {
  start("close");
  ASSERT_TRUE(report("/close-ready"));
  auto window = shell_->wait_for_window();
  ASSERT_TRUE(window) << shell_->stderr_text();

  close_window(*window);
  auto first = report("/close-requested/1");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["prevented"], true);
  auto still_open = report("/still-open");
  ASSERT_TRUE(still_open);
  EXPECT_EQ(*still_open, answered(true));
  EXPECT_TRUE(shell_->process().running());

  close_window(*window);
  auto second = report("/close-requested/2");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["prevented"], false);
  // The last window went, and the shell with it.
  expect_clean_exit();
}

TEST_F(IpcInRealWindows, a_payload_nested_too_deep_is_refused_and_every_window_goes_on) {
  start("deep");
  auto deep = report("/deep");
  ASSERT_TRUE(deep);
  for (const char* command : {"emit", "emit_to"}) {
    std::string prefix = std::string(command) == "emit" ? R"({"event":"deep","payload":)"
                                                        : R"({"target":"tile-9","event":"deep","payload":)";
    EXPECT_EQ((*deep)[command]["status"], 400) << command;
    EXPECT_EQ((*deep)[command]["answer"], "invalid JSON payload for command plugin:event|" + std::string(command) +
                                              ": nested more than 128 levels deep at byte " +
                                              std::to_string(prefix.size() + 128))
        << command;
  }
  EXPECT_TRUE((*deep)["version"].contains("value")) << *deep;
  auto heard = report("/deep/tile");
  ASSERT_TRUE(heard);
  EXPECT_EQ(*heard, Json::parse(R"({"after":true})"));
  EXPECT_TRUE(window_shown("Tile deep"));
  EXPECT_TRUE(shell_->process().running()) << shell_->stderr_text();
}

TEST_F(IpcInRealWindows, the_answer_for_a_page_that_reloaded_is_dropped_and_the_shell_keeps_answering) {
  // No notification service on this bus: notify answers all the same.
  start("reload", {}, /*ready_on_go=*/true);
  // The page reloaded while its runtime_connection waited, and waits again.
  ASSERT_TRUE(shell_->wait_for_window("Reloaded", 60s)) << shell_->stderr_text();
  std::ofstream(dir_ / "go").put('\n');

  auto reloaded = report("/reloaded");
  ASSERT_TRUE(reloaded);
  EXPECT_EQ((*reloaded)["loads"], 2);
  EXPECT_TRUE((*reloaded)["version"].contains("value")) << *reloaded;
  EXPECT_EQ((*reloaded)["notify"], answered(true));

  auto window = shell_->wait_for_window("Reloaded");
  ASSERT_TRUE(window);
  close_window(*window);
  expect_clean_exit();
}

}  // namespace
}  // namespace quorval::test
