// Closing window "main" ends the shell and its runtime; a shell without a runtime still shows its window.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "support/display.hpp"

namespace quorval::test {
namespace {

const std::string kRuntime = std::string(QUORVAL_BINARY_DIR) + "/quorval-runtime";

// Asks window "main" to close as a window manager does, and waits for the shell to end. Under heavy parallel
// load GDK now and then does not turn a test's WM_DELETE_WINDOW into a delete event, so the request is sent
// again each second until the shell has ended (how many closes it took does not matter here; that one close
// request reaches the page exactly once is a unit test of the run events).
std::optional<int> close_and_wait(ShellUnderTest& shell, const std::string& window, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string script = std::string(QUORVAL_SOURCE_DIR) + "/tests/support/x_close.py";
  while (std::chrono::steady_clock::now() < deadline) {
    run_command({"/usr/bin/python3", script, window}, shell.display_env());
    if (auto status = shell.process().wait_for(std::chrono::seconds(1))) return status;
  }
  return shell.process().wait_for(std::chrono::seconds(0));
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

TEST(Exit, ClosingMainEndsTheShellAndTheRuntime) {
  XvfbDisplay display;
  DbusSession bus;
  TempDir data;
  ShellUnderTest shell(display, bus, {.env = {{"QUORVAL_RUNTIME_BIN", kRuntime}, {"QUORVAL_DATA_DIR", data.path().string()}}});
  auto window = shell.wait_for_window();
  ASSERT_TRUE(window) << shell.stderr_text();
  pid_t runtime = wait_for_runtime(shell, "quorval-runtime");
  ASSERT_GT(runtime, 0) << shell.stderr_text();

  auto status = close_and_wait(shell, *window, std::chrono::seconds(15));
  ASSERT_TRUE(status) << shell.stderr_text();
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(process_alive(runtime));
  EXPECT_NE(shell.stderr_text().find("[quorval-desktop] runtime " + kRuntime + "\n"), std::string::npos);
}

TEST(Exit, ARuntimeThatIgnoresEndOfInputIsKilledAfterTheGrace) {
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

  auto status = close_and_wait(shell, *window, std::chrono::seconds(20));
  ASSERT_TRUE(status);
  // The runtime was given its grace: it was still there, ignoring its end of input, until the shell killed it.
  EXPECT_NE(shell.stderr_text().find("[quorval-desktop] runtime "), std::string::npos);
  EXPECT_FALSE(process_alive(runtime));
}

TEST(Exit, WithoutARuntimeTheWindowShowsAndOneNoticeSaysWhy) {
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
  std::string text = shell.stderr_text();
  EXPECT_EQ(text.rfind("[quorval-desktop] quorval-runtime not found: build it (", 0), 0u) << text;
  EXPECT_NE(text.find(") or set QUORVAL_RUNTIME_BIN\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  for (pid_t child : child_pids(shell.process().pid())) EXPECT_NE(process_name(child), "quorval-runtime");
}

}  // namespace
}  // namespace quorval::test
