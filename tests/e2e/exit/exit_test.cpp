// Closing window "main" ends the shell and its runtime; a shell without a runtime still shows its window.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <vector>
#include <thread>

#include "support/display.hpp"
#include "support/eventually.hpp"

namespace quorval::test {
namespace {

const std::string kRuntime = std::string(QUORVAL_BINARY_DIR) + "/quorval-runtime";

// Asks window "main" to close, as a window manager does when the user clicks its close button.
void close_window(ShellUnderTest& shell, const std::string& window) {
  auto r = run_command({"/usr/bin/python3", std::string(QUORVAL_SOURCE_DIR) + "/tests/support/x_close.py", window},
                       shell.display_env());
  ASSERT_EQ(r.exit_code, 0);
}

// The runtime process the shell started, once it runs.
pid_t wait_for_runtime(ShellUnderTest& shell, const std::string& name) {
  pid_t runtime = -1;
  eventually(
      [&] {
        for (pid_t child : child_pids(shell.process().pid()))
          if (process_name(child) == name) runtime = child;
        return runtime > 0;
      },
      std::chrono::seconds(20));
  return runtime;
}

// The shell with the development runtime, its window shown and its runtime running.
class ShellWithRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = shell_.wait_for_window();
    ASSERT_TRUE(window_) << shell_.stderr_text();
    runtime_ = wait_for_runtime(shell_, "quorval-runtime");
    ASSERT_GT(runtime_, 0) << shell_.stderr_text();
  }

  // The shell ended with code 0 and took its runtime with it.
  void expect_clean_exit(const std::optional<int>& status) {
    ASSERT_TRUE(status) << shell_.stderr_text();
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(process_alive(runtime_));
  }

  XvfbDisplay display_;
  DbusSession bus_;
  TempDir data_;
  ShellUnderTest shell_{display_, bus_,
                        {.env = {{"QUORVAL_RUNTIME_BIN", kRuntime}, {"QUORVAL_DATA_DIR", data_.path().string()}}}};
  std::optional<std::string> window_;
  pid_t runtime_ = -1;
};

TEST_F(ShellWithRuntime, closing_main_ends_the_shell_and_the_runtime) {
  close_window(shell_, *window_);
  expect_clean_exit(shell_.process().wait_for(std::chrono::seconds(15)));
  EXPECT_NE(shell_.stderr_text().find("[quorval-desktop] runtime " + kRuntime + "\n"), std::string::npos);
}

TEST_F(ShellWithRuntime, the_title_bars_close_button_ends_the_shell_and_the_runtime) {
  // The page's own title bar: its close button is the last one at the right end, 32 pixels high.
  WindowGeometry g = shell_.geometry(*window_);
  std::string x = std::to_string(g.x + g.width - 16), y = std::to_string(g.y + 16);
  std::optional<int> status;
  // The page may still be loading its script at the first click; a user clicks again.
  for (int attempt = 0; attempt < 10 && !status; ++attempt) {
    run_command({"xdotool", "mousemove", x, y, "click", "1"}, shell_.display_env());
    status = shell_.process().wait_for(std::chrono::seconds(1));
  }
  expect_clean_exit(status);
}

TEST(Exit, a_runtime_that_ignores_end_of_input_is_killed_after_the_grace) {
  XvfbDisplay display;
  DbusSession bus;
  TempDir dir;
  // Prints a ready line, then stays however its input ends.
  auto stubborn = dir.write("stubborn-runtime",
                            "#!/bin/sh\n"
                            "echo '{\"event\":\"ready\",\"port\":4242,\"token\":\"t\"}'\n"
                            "exec sleep 600 < /dev/null\n",
                            true);
  ShellUnderTest shell(display, bus, {.env = {{"QUORVAL_RUNTIME_BIN", stubborn.string()}}});
  auto window = shell.wait_for_window();
  ASSERT_TRUE(window);
  pid_t runtime = wait_for_runtime(shell, "sleep");
  ASSERT_GT(runtime, 0);

  close_window(shell, *window);
  // The grace runs: a second after the close the runtime, ignoring its end of input, is still there.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(process_alive(runtime));
  auto status = shell.process().wait_for(std::chrono::seconds(20));
  ASSERT_TRUE(status);
  EXPECT_FALSE(process_alive(runtime));
}

TEST(Exit, closing_the_window_leaves_no_process_of_the_runtime_behind) {
  XvfbDisplay display;
  DbusSession bus;
  TempDir dir;
  // Starts a child that holds its standard output, then ends at end of input as a runtime should.
  const auto child_file = dir / "child";
  auto forking = dir.write("forking-runtime",
                           "#!/bin/sh\n"
                           "sleep 600 &\n"
                           "echo $! > '" + child_file.string() + ".tmp'; mv '" + child_file.string() + ".tmp' '" +
                               child_file.string() + "'\n"
                               "echo '{\"event\":\"ready\",\"port\":4242,\"token\":\"t\"}'\n"
                               "while read -r line; do :; done\n",
                           true);
  ShellUnderTest shell(display, bus, {.env = {{"QUORVAL_RUNTIME_BIN", forking.string()}}});
  auto window = shell.wait_for_window();
  ASSERT_TRUE(window) << shell.stderr_text();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(child_file); }, std::chrono::seconds(20)));
  pid_t child = std::stoi(read_file(child_file));

  close_window(shell, *window);
  auto status = shell.process().wait_for(std::chrono::seconds(15));
  ASSERT_TRUE(status) << shell.stderr_text();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(eventually([&] { return !process_alive(child); }, std::chrono::seconds(5)))
      << "the runtime's child outlived the shell";
  // It was adopted by this process: end it if it still runs, and reap it.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(Exit, without_a_runtime_the_window_shows_and_one_notice_says_why) {
  XvfbDisplay display;
  DbusSession bus;
  TempDir dir;
  // A copy of the shell in a folder with no runtime beside it.
  auto lonely = dir / "quorval-desktop";
  std::filesystem::copy_file(std::string(QUORVAL_BINARY_DIR) + "/quorval-desktop", lonely);
  std::filesystem::permissions(lonely, std::filesystem::perms::owner_all);
  auto env = inherited_environment();
  ShellUnderTest::Options options;
  options.executable = lonely;
  ShellUnderTest shell(display, bus, options);
  ASSERT_TRUE(shell.wait_for_window());
  EXPECT_TRUE(eventually([&] { return !shell.stderr_text().empty(); }, std::chrono::seconds(5)));
  // The shell's own notices carry its prefix (the toolkit may add warnings of its own): exactly one, the
  // not-found message.
  std::string text = shell.stderr_text();
  std::vector<std::string> notices;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("[quorval-desktop] ", 0) == 0) notices.push_back(line);
  ASSERT_EQ(notices.size(), 1u) << text;
  EXPECT_EQ(notices[0].rfind("[quorval-desktop] quorval-runtime not found: build it (", 0), 0u) << text;
  EXPECT_NE(notices[0].find(") or set QUORVAL_RUNTIME_BIN"), std::string::npos) << text;
  for (pid_t child : child_pids(shell.process().pid())) EXPECT_NE(process_name(child), "quorval-runtime");
}

}  // namespace
}  // namespace quorval::test
