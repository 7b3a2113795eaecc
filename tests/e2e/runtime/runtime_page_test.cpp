// What the page in window "main" says about the runtime, read through the accessibility bus as a user's screen
// reader reads it: the port of a ready runtime, the new port after a restart, and the reasons it has none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include "support/display.hpp"
#include "support/eventually.hpp"
#include "support/page_text.hpp"

namespace quorval::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kShell = std::string(QUORVAL_BINARY_DIR) + "/quorval-desktop";
const std::string kRuntime = std::string(QUORVAL_BINARY_DIR) + "/quorval-runtime";

const std::string kReadyText = "Runtime: ready on port ";
const std::string kNotFoundText =
    "quorval-runtime not found: build it (cmake --build build/run --target quorval-runtime) or set "
    "QUORVAL_RUNTIME_BIN";
const std::string kDataDirInUseText =
    "quorval-runtime exited (exit status: 3): its data directory is in use by another quorval-runtime (the "
    "shell's log names its PID); stop it or set QUORVAL_DATA_DIR";

// The TCP port on which process `pid` listens, from its socket descriptors and the kernel's socket table;
// 0 while it listens on none.
int listening_port(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::istringstream table(read_file(proc + "/net/tcp"));
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && inodes.count(inode)) return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
  }
  return 0;
}

// A display, a session bus with an accessibility bus of this test's own, and the shell on them.
class RuntimeOnPage : public ::testing::Test {
 protected:
  ShellUnderTest& start(ShellUnderTest::Options options) {
    for (auto& [name, value] : AccessibilityBus::shell_env()) options.env.emplace(name, value);
    shell_ = std::make_unique<ShellUnderTest>(display_, bus_, std::move(options));
    return *shell_;
  }

  // The runtime the shell runs now, other than `previous`, once it listens: its process id and port.
  std::pair<pid_t, int> wait_for_runtime(pid_t previous = -1) {
    std::pair<pid_t, int> found{-1, 0};
    eventually(
        [&] {
          for (pid_t child : child_pids(shell_->process().pid()))
            if (child != previous && process_name(child) == "quorval-runtime") {
              int port = listening_port(child);
              if (port > 0) found = {child, port};
            }
          return found.first > 0;
        },
        std::chrono::seconds(30));
    return found;
  }

  XvfbDisplay display_;
  DbusSession bus_;
  AccessibilityBus accessibility_{display_, bus_};
  TempDir dir_;
  std::unique_ptr<ShellUnderTest> shell_;
};

TEST_F(RuntimeOnPage, the_page_shows_the_port_that_the_runtime_announced) {
  auto fake = dir_.write("runtime",
                         "#!/bin/sh\n"
                         "echo '{\"event\":\"ready\",\"port\":43211,\"token\":\"0123456789abcdef\"}'\n"
                         "exec cat > /dev/null\n",
                         true);
  auto& shell = start({.env = {{"QUORVAL_RUNTIME_BIN", fake.string()}}});
  EXPECT_THAT(wait_for_page_text(shell, kReadyText + "43211"), HasSubstr(kReadyText + "43211\n"))
      << shell.stderr_text();
}

TEST_F(RuntimeOnPage, the_page_shows_the_port_on_which_the_development_runtime_listens) {
  auto& shell = start({.env = {{"QUORVAL_RUNTIME_BIN", kRuntime}, {"QUORVAL_DATA_DIR", dir_.path().string()}}});
  auto [runtime, port] = wait_for_runtime();
  ASSERT_GT(runtime, 0) << shell.stderr_text();
  EXPECT_THAT(wait_for_page_text(shell, kReadyText + std::to_string(port)),
              HasSubstr(kReadyText + std::to_string(port) + "\n"))
      << shell.stderr_text();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "runtime.lock"));
}

// The page asks for the connection until it first gets one and never again, so after a restart it still
// shows the old port. Enable once the page follows the runtime's restarts.
TEST_F(RuntimeOnPage, after_a_restart_the_page_shows_the_new_port) {
  auto& shell = start({.env = {{"QUORVAL_RUNTIME_BIN", kRuntime}, {"QUORVAL_DATA_DIR", dir_.path().string()}}});
  auto [first, port] = wait_for_runtime();
  ASSERT_GT(first, 0) << shell.stderr_text();
  ASSERT_THAT(wait_for_page_text(shell, kReadyText + std::to_string(port)), HasSubstr(kReadyText))
      << shell.stderr_text();

  kill(first, SIGKILL);
  auto [second, new_port] = wait_for_runtime(first);
  ASSERT_GT(second, 0) << shell.stderr_text();
  ASSERT_NE(new_port, port);
  EXPECT_THAT(wait_for_page_text(shell, kReadyText + std::to_string(new_port)),
              HasSubstr(kReadyText + std::to_string(new_port) + "\n"))
      << shell.stderr_text();
}

// As scripts/run starts it: no variables, the runtime found beside the shell, its data under XDG_DATA_HOME.
TEST_F(RuntimeOnPage, the_runtime_beside_the_shell_is_found_and_keeps_its_data_in_the_users_data_folder) {
  auto& shell = start({});
  auto [runtime, port] = wait_for_runtime();
  ASSERT_GT(runtime, 0) << shell.stderr_text();
  EXPECT_THAT(wait_for_page_text(shell, kReadyText + std::to_string(port)),
              HasSubstr(kReadyText + std::to_string(port) + "\n"))
      << shell.stderr_text();
  EXPECT_THAT(shell.stderr_text(), HasSubstr("[quorval-desktop] runtime " + kRuntime + "\n"));
  EXPECT_TRUE(std::filesystem::exists(shell.dir() / "XDG_DATA_HOME" / "quorval" / "runtime.lock"));
}

TEST_F(RuntimeOnPage, without_a_runtime_the_page_says_how_to_build_one) {
  // A copy of the shell in a folder with no runtime beside it.
  auto lonely = dir_ / "quorval-desktop";
  std::filesystem::copy_file(kShell, lonely);
  std::filesystem::permissions(lonely, std::filesystem::perms::owner_all);
  auto& shell = start({.executable = lonely});
  EXPECT_THAT(wait_for_page_text(shell, kNotFoundText), HasSubstr(kNotFoundText + "\n")) << shell.stderr_text();
}

TEST_F(RuntimeOnPage, a_runtime_whose_data_folder_is_taken_is_not_restarted_and_the_page_says_why) {
  const std::string line = "quorval-runtime: data directory in use by another quorval-runtime (PID 4242)";
  auto runs = dir_ / "runs";
  auto taken = dir_.write("runtime",
                          "#!/bin/sh\n"
                          "echo run >> '" + runs.string() + "'\n"
                          "echo '" + line + "' >&2\n"
                          "exit 3\n",
                          true);
  auto& shell = start({.env = {{"QUORVAL_RUNTIME_BIN", taken.string()}}});
  EXPECT_THAT(wait_for_page_text(shell, kDataDirInUseText), HasSubstr(kDataDirInUseText + "\n"))
      << shell.stderr_text();
  EXPECT_THAT(shell.stderr_text(), HasSubstr(line + "\n"));
  EXPECT_THAT(shell.stderr_text(), Not(HasSubstr("restart")));
  EXPECT_EQ(read_file(runs), "run\n");
}

}  // namespace
}  // namespace quorval::test
