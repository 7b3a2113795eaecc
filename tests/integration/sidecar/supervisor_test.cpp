// The supervisor against real child processes: small sh scripts that play the runtime.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "sidecar/connection.hpp"
#include "sidecar/supervisor.hpp"
#include "support/eventually.hpp"
#include "support/fake_runtime.hpp"
#include "support/footprint.hpp"
#include "support/process.hpp"
#include "support/runtime_connection_call.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {

using namespace quorval::sidecar;
namespace {

using namespace std::chrono_literals;
using test::FakeRuntime;
using test::eventually;

// Ready lines and the script pieces the fakes are made of.
constexpr const char* kWaitForEndOfInput = "while read -r line; do :; done";

std::string print_ready(int port, const std::string& token) {
  return "printf '%s\\n' '{\"event\":\"ready\",\"port\":" + std::to_string(port) + ",\"token\":\"" + token + "\"}'";
}

std::string gave_up(const std::string& exit, int restarts) {
  return "quorval-runtime exited (" + exit + "); gave up after " + std::to_string(restarts) + " restarts in 10 minutes";
}

std::string restart_notice(const std::string& exit, int n) {
  return "[quorval-desktop] quorval-runtime exited (" + exit + "); restart " + std::to_string(n);
}

class Supervision : public testing::Test {
 protected:
  static void SetUpTestSuite() { test::adopt_orphans(); }

  // Short intervals, so restarts take milliseconds; the restart window keeps its real 600 s.
  static SupervisorTimings fast() {
    SupervisorTimings t;
    t.exit_poll = 20ms;
    t.backoff_unit = 10ms;
    return t;
  }

  struct Options {
    std::chrono::nanoseconds ready_timeout = 30s;
    std::uint32_t max_restarts = 5;
    SupervisorTimings timings = fast();
    bool start = true;
  };

  SidecarSupervisor supervise(const FakeRuntime& fake, Options o) {
    auto sidecar = SidecarSupervisor::create(
        LaunchConfig{fake.path().string(), {"serve", "--port", "0"}, {}, o.ready_timeout, o.max_restarts}, Starting{},
        std::move(o.timings), [this](std::string_view line) { notices.add(line); });
    supervised_.push_back(sidecar);
    if (o.start) spawn_runtime(sidecar);
    return sidecar;
  }
  SidecarSupervisor supervise(const FakeRuntime& fake) { return supervise(fake, Options{}); }

  static bool becomes(const SidecarSupervisor& s, const SidecarStatus& want, std::chrono::milliseconds limit = 20s) {
    return eventually([&] { return s.status() == want; }, limit);
  }

  // Waits until only `handles` references to the supervisor are left: every thread of it has ended.
  static bool threads_end(const SidecarSupervisor& s, long handles, std::chrono::milliseconds limit = 20s) {
    return eventually([&] { return s.references() == handles; }, limit);
  }

  // Opens a FIFO for writing and writes a line feed: releases a fake waiting in `read x < fifo`.
  void release(const std::string& fifo) {
    int fd = open((dir / fifo).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "\n", 1), 1);
    close(fd);
  }
  void make_fifo(const std::string& name) { ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0); }

  // Every test ends with the stop at exit, and nothing of the runtime may be left: no thread, no process
  // (running or unreaped), no orphan it left behind.
  void TearDown() override {
    for (auto& s : supervised_) {
      stop(s, kExitGrace);
      EXPECT_EQ(s.status(), SidecarStatus(Stopped{}));
      EXPECT_TRUE(threads_end(s, 1)) << "threads of the supervisor still running";
    }
    supervised_.clear();
    // What a runtime left in its group is killed with it and, adopted by this process, ends here as a zombie
    // to reap; a runtime itself must have been reaped by the supervisor.
    std::vector<pid_t> runtimes;
    for (const auto& fake : fakes_)
      for (pid_t pid : fake->starts()) runtimes.push_back(pid);
    EXPECT_TRUE(eventually([&] { return test::reap_ended_orphans(runtimes).empty(); }, 5s)) << "a child process is left";
    for (const auto& fake : fakes_)
      for (pid_t pid : fake->starts()) EXPECT_FALSE(test::process_alive(pid)) << "runtime " << pid << " still runs";
  }

  const FakeRuntime& fake(const std::string& body) {
    fakes_.push_back(std::make_unique<FakeRuntime>(dir, "quorval-runtime-" + std::to_string(fakes_.size()), body));
    return *fakes_.back();
  }

  test::TempDir dir;
  test::NoticeLog notices;

 private:
  std::vector<SidecarSupervisor> supervised_;
  std::vector<std::unique_ptr<FakeRuntime>> fakes_;
};

TEST_F(Supervision, reads_a_ready_line_written_in_two_pieces) {
  auto s = supervise(fake("printf '{\"event\":\"ready\",'\nsleep 0.2\nprintf '\"port\":4242,\"token\":\"abc\"}\\n'\n" +
                          std::string(kWaitForEndOfInput)));
  EXPECT_TRUE(becomes(s, Ready{4242, "abc"}));
}

TEST_F(Supervision, reads_a_ready_line_with_blanks_and_a_carriage_return) {
  auto s = supervise(fake("printf ' \\t{\"event\":\"ready\",\"port\":4243,\"token\":\"t\"}\\t \\r\\n'\n" +
                          std::string(kWaitForEndOfInput)));
  EXPECT_TRUE(becomes(s, Ready{4243, "t"}));
}

TEST_F(Supervision, reads_a_last_line_that_ends_with_the_output_instead_of_a_line_feed) {
  auto s = supervise(fake("printf '{\"event\":\"ready\",\"port\":4244,\"token\":\"t\"}'\nexec >&-\n" +
                          std::string(kWaitForEndOfInput)));
  EXPECT_TRUE(becomes(s, Ready{4244, "t"}));
}

TEST_F(Supervision, ignores_unreadable_lines_and_stays_starting_until_a_valid_one) {
  make_fifo("go");
  const std::string unreadable[] = {
      R"({"event":"Ready","port":4242,"token":"t"})", R"({"event":"ready","port":0,"token":"t"})",
      R"({"event":"ready","port":65536,"token":"t"})", R"({"event":"ready","port":-1,"token":"t"})",
      R"({"event":"ready","port":5000.5,"token":"t"})", R"({"event":"ready","port":"5000","token":"t"})",
      R"({"event":"ready","port":5000,"token":""})", R"({"event":"ready","port":5000,"token":null})",
      R"({"event":"ready","port":5000,"port":5001,"token":"t"})", R"({"event":"ready","port":5000,"token":"t"} x)",
      "listening", ""};
  std::string body;
  for (const auto& line : unreadable) body += "printf '%s\\n' '" + line + "'\n";
  // An over-long line does not hide the lines after it.
  body += "head -c 100000 /dev/zero | tr '\\0' x; echo\n";
  body += ": > \"$dir/printed\"\nread x < \"$dir/go\"\n" + print_ready(4300, "good") + "\n" + kWaitForEndOfInput;
  auto s = supervise(fake(body), {.start = false});
  auto rx = s.subscribe();
  const auto before = rx.version();
  spawn_runtime(s);

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "printed"); }, 20s));
  EXPECT_EQ(s.status(), SidecarStatus(Starting{}));
  release("go");
  EXPECT_TRUE(becomes(s, Ready{4300, "good"}));
  EXPECT_EQ(rx.version() - before, 2u) << "only Starting and the valid ready line were published";
}

TEST_F(Supervision, each_start_runs_its_three_named_threads) {
  auto s = supervise(fake(print_ready(4251, "t") + "\n" + kWaitForEndOfInput));
  ASSERT_TRUE(becomes(s, Ready{4251, "t"}));
  // The reader can publish Ready before the start has begun its other two threads, and each thread takes its
  // name from inside itself: wait for all three.
  const char* const names[] = {kStdoutThreadKernelName, kReadyThreadKernelName, kWaitThreadKernelName};
  EXPECT_TRUE(eventually([&] {
    const auto running = test::thread_names();
    return std::all_of(std::begin(names), std::end(names), [&](const char* name) { return running.count(name) == 1; });
  }, 20s));
  const auto running = test::thread_names();
  for (const char* name : names) EXPECT_EQ(running.count(name), 1u) << name;
}

TEST_F(Supervision, a_second_ready_line_replaces_the_first) {
  make_fifo("go");
  auto s = supervise(fake(print_ready(1111, "first") + "\nread x < \"$dir/go\"\n" + print_ready(2222, "second") +
                          "\n" + kWaitForEndOfInput));
  ASSERT_TRUE(becomes(s, Ready{1111, "first"}));
  release("go");
  EXPECT_TRUE(becomes(s, Ready{2222, "second"}));
}

TEST_F(Supervision, a_line_that_is_not_utf8_ends_the_reader_so_later_ready_lines_are_not_seen) {
  auto s = supervise(fake("printf 'bad \\377 bytes\\n'\n" + print_ready(4245, "late") + "\n" + kWaitForEndOfInput),
                     {.ready_timeout = 30s});
  // The reader's own reference goes when it ends; the ready and exit threads keep theirs.
  const long test_and_fixture = 2, ready_and_wait_threads = 2;
  EXPECT_TRUE(threads_end(s, test_and_fixture + ready_and_wait_threads)) << s.references();
  EXPECT_EQ(s.status(), SidecarStatus(Starting{}));
}

class RestartAfterExit : public Supervision, public testing::WithParamInterface<int> {};

TEST_P(RestartAfterExit, restarts_five_times_with_notices_then_gives_up) {
  const int code = GetParam();
  const auto& runtime = fake("exit " + std::to_string(code));
  auto s = supervise(runtime);
  const std::string exit = "exit status: " + std::to_string(code);
  ASSERT_TRUE(becomes(s, Failed{gave_up(exit, 5)}));
  std::vector<std::string> expected;
  for (int n = 1; n <= 5; ++n) expected.push_back(restart_notice(exit, n));
  EXPECT_EQ(notices.lines(), expected);
  EXPECT_EQ(runtime.starts().size(), 6u);
  EXPECT_TRUE(test::child_processes().empty()) << "every exited runtime is reaped";
}

INSTANTIATE_TEST_SUITE_P(ExitCodes, RestartAfterExit, testing::Values(0, 1));

TEST_F(Supervision, exit_code_three_is_final_and_not_counted) {
  const auto& runtime = fake("exit 3");
  auto s = supervise(runtime, {.ready_timeout = 1s});
  ASSERT_TRUE(becomes(s, Failed{"quorval-runtime exited (exit status: 3): its data directory is in use by another "
                                "quorval-runtime (the shell's log names its PID); stop it or set QUORVAL_DATA_DIR"}));
  EXPECT_TRUE(threads_end(s, 2));
  EXPECT_TRUE(notices.lines().empty());
  EXPECT_EQ(runtime.starts().size(), 1u);
  {
    std::lock_guard lock(s.record().state_mutex);
    EXPECT_TRUE(s.record().state.restarts.empty());
  }
  // With no process left, the update notice only stops.
  notify_runtime_updated(s);
  EXPECT_EQ(s.status(), SidecarStatus(Stopped{}));
}

TEST_F(Supervision, a_runtime_without_ready_line_is_killed_at_the_time_out_and_restarted) {
  SupervisorTimings slow_watch = fast();
  slow_watch.exit_poll = 300ms;  // keeps the time-out's Failed visible until the exit is seen
  const auto& runtime = fake("exec sleep 30");
  auto s = supervise(runtime, {.ready_timeout = 200ms, .max_restarts = 1, .timings = slow_watch});
  EXPECT_TRUE(becomes(s, Failed{"quorval-runtime printed no ready line within 0.2s"}));
  ASSERT_TRUE(becomes(s, Failed{gave_up("signal: 9 (SIGKILL)", 1)}));
  EXPECT_EQ(notices.lines(), std::vector<std::string>{restart_notice("signal: 9 (SIGKILL)", 1)});
  EXPECT_EQ(runtime.starts().size(), 2u);
}

TEST_F(Supervision, a_stop_during_the_back_off_starts_nothing) {
  SupervisorTimings long_backoff = fast();
  long_backoff.backoff_unit = 10s;
  const auto& runtime = fake("exit 1");
  auto s = supervise(runtime, {.timings = long_backoff});
  ASSERT_TRUE(eventually([&] { return notices.contains(restart_notice("exit status: 1", 1)); }, 20s));
  stop(s, kExitGrace);
  EXPECT_EQ(s.status(), SidecarStatus(Stopped{}));
  EXPECT_TRUE(threads_end(s, 2, 5s)) << "the back-off ends with the stop";
  EXPECT_EQ(s.status(), SidecarStatus(Stopped{}));
  EXPECT_EQ(runtime.starts().size(), 1u);
}

TEST_F(Supervision, a_stop_while_the_process_is_being_started_kills_the_new_process) {
  SidecarSupervisor* target = nullptr;
  SupervisorTimings hooked = fast();
  hooked.after_process_start = [&target] { stop(*target, kExitGrace); };
  auto s = supervise(fake(print_ready(4246, "t") + "\n" + kWaitForEndOfInput), {.timings = hooked, .start = false});
  target = &s;
  spawn_runtime(s);
  EXPECT_EQ(s.status(), SidecarStatus(Stopped{}));
  EXPECT_TRUE(test::child_processes().empty()) << "the new process was killed and reaped before the start returned";
  EXPECT_EQ(s.references(), 2) << "no thread was started";
}

TEST_F(Supervision, a_stop_asks_by_end_of_input_and_the_runtime_ends_on_its_own) {
  const auto& runtime = fake(print_ready(4247, "t") + "\n" + kWaitForEndOfInput + "\n: > \"$dir/ended.$$\"");
  auto s = supervise(runtime);
  ASSERT_TRUE(becomes(s, Ready{4247, "t"}));
  stop(s, kExitGrace);
  EXPECT_EQ(s.status(), SidecarStatus(Stopped{}));
  const auto pids = runtime.starts();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / ("ended." + std::to_string(pids[0]))));
}

TEST_F(Supervision, a_runtime_that_ignores_end_of_input_is_killed_when_the_grace_runs_out) {
  const auto& runtime = fake(print_ready(4248, "t") + "\nexec sleep 30");
  auto s = supervise(runtime);
  ASSERT_TRUE(becomes(s, Ready{4248, "t"}));
  const auto begun = std::chrono::steady_clock::now();
  stop(s, 300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 300ms) << "the runtime had its whole grace";
  EXPECT_EQ(s.status(), SidecarStatus(Stopped{}));
  EXPECT_FALSE(test::process_alive(runtime.starts().at(0)));
  EXPECT_TRUE(test::child_processes().empty());
}

TEST_F(Supervision, the_update_notice_is_exactly_one_line_followed_by_end_of_input) {
  auto s = supervise(fake(print_ready(4249, "t") + "\ncat > \"$dir/control\"\n: > \"$dir/ended\""));
  ASSERT_TRUE(becomes(s, Ready{4249, "t"}));
  notify_runtime_updated(s);
  EXPECT_EQ(s.status(), SidecarStatus(Stopped{}));
  EXPECT_EQ(test::read_file(dir / "control"), "{\"event\":\"updated\"}\n");
  EXPECT_EQ(test::read_file(dir / "control").size(), 20u);
  EXPECT_TRUE(std::filesystem::exists(dir / "ended")) << "the runtime saw end of input after the line";
}

TEST_F(Supervision, no_descriptor_leaks_into_the_runtime_or_across_restarts) {
  // Descriptors of the shell that do not ask for close-on-exec must stay out of the runtime all the same.
  const auto marker = dir.write("marker", "");
  int marker_fd = open(marker.c_str(), O_RDONLY);
  int stray[2];
  ASSERT_EQ(pipe(stray), 0);
  const auto before = test::open_descriptors().size();

  // Each start copies its descriptor table (the links themselves) before anything else opens a descriptor.
  const auto& runtime = fake("cp -RP /proc/$$/fd \"$dir/fds.$$\"\n"
                             "if [ ! -e \"$dir/again\" ]; then : > \"$dir/again\"; exit 1; fi\n" +
                             print_ready(4250, "t") + "\n" + kWaitForEndOfInput);
  auto s = supervise(runtime);
  ASSERT_TRUE(becomes(s, Ready{4250, "t"}));
  const auto pids = runtime.starts();
  ASSERT_EQ(pids.size(), 2u);

  for (pid_t pid : pids) {
    std::map<int, std::string> fds;
    for (const auto& link : std::filesystem::directory_iterator(dir / ("fds." + std::to_string(pid))))
      fds[std::stoi(link.path().filename().string())] = std::filesystem::read_symlink(link.path()).string();
    ASSERT_TRUE(fds.count(0) && fds.count(1) && fds.count(2));
    EXPECT_EQ(fds[0].rfind("pipe:", 0), 0u) << "standard input is a pipe: " << fds[0];
    EXPECT_EQ(fds[1].rfind("pipe:", 0), 0u) << "standard output is a pipe: " << fds[1];
    for (const auto& [fd, target] : fds) {
      if (fd <= 2) continue;
      // Only the shell interpreter's own descriptors (its script, a saved descriptor) may be there.
      EXPECT_NE(target.rfind("pipe:", 0), 0u) << "leaked " << fd << " -> " << target;
      EXPECT_NE(target.rfind("socket:", 0), 0u) << "leaked " << fd << " -> " << target;
      EXPECT_NE(target, marker.string()) << "leaked " << fd << " -> " << target;
    }
  }

  stop(s, kExitGrace);
  ASSERT_TRUE(threads_end(s, 2));
  EXPECT_EQ(test::open_descriptors().size(), before) << "the supervisor closed every descriptor it opened";
  close(marker_fd);
  close(stray[0]);
  close(stray[1]);
}

pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// Ends a process the runtime left outside its own process group (the test process adopted it) and reaps it.
void end_escaped(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// A runtime that exits at once but leaves a child holding its standard output: the start is over when its
// exit is seen, so its reader ends and its pipe closes then, whether that child stayed in the runtime's
// process group (it is ended with the runtime) or left it (it is out of the shell's reach, but no longer
// read from).
class ExitLeavingAChild : public Supervision, public testing::WithParamInterface<bool> {};

TEST_P(ExitLeavingAChild, the_starts_reader_ends_with_the_start_and_its_group_with_the_runtime) {
  const bool left_the_group = GetParam();
  const auto descriptors = test::open_descriptors().size();
  dir.write("hold", "#!/bin/sh\necho $$ > \"$1.tmp\"\nmv \"$1.tmp\" \"$1\"\nexec sleep 600\n", true);
  const std::string holder = std::string(left_the_group ? "setsid " : "") + "\"$dir/hold\" \"$dir/holder\" &";
  auto s = supervise(fake(holder + "\nwhile [ ! -e \"$dir/holder\" ]; do :; done\nexit 1"),
                     {.ready_timeout = 1s, .max_restarts = 0});
  ASSERT_TRUE(becomes(s, Failed{gave_up("exit status: 1", 0)}));
  const pid_t child = read_pid(dir / "holder");
  ASSERT_GT(child, 0);

  EXPECT_TRUE(threads_end(s, 2)) << "threads of the start still running: " << s.references() - 2;
  EXPECT_EQ(test::open_descriptors().size(), descriptors) << "the start's pipe is still open";
  if (left_the_group) {
    EXPECT_TRUE(test::process_alive(child));
    end_escaped(child);
  } else {
    EXPECT_TRUE(eventually([&] { return !test::process_alive(child); }, 20s)) << "the runtime's child still runs";
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, ExitLeavingAChild, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "LeftTheGroup" : "InTheGroup"; });

TEST_F(Supervision, the_stop_ends_what_the_runtime_started_along_with_it) {
  const auto& runtime = fake("sleep 600 &\necho $! > \"$dir/child\"\n" + print_ready(4252, "t") + "\n" +
                             kWaitForEndOfInput);
  auto s = supervise(runtime);
  ASSERT_TRUE(becomes(s, Ready{4252, "t"}));
  const pid_t child = read_pid(dir / "child");
  ASSERT_GT(child, 0);
  EXPECT_EQ(getsid(runtime.starts().at(0)), runtime.starts().at(0)) << "the runtime leads a session of its own";

  stop(s, kExitGrace);
  EXPECT_EQ(s.status(), SidecarStatus(Stopped{}));
  EXPECT_TRUE(eventually([&] { return !test::process_alive(child); }, 20s)) << "the runtime's child outlived the stop";
  EXPECT_TRUE(threads_end(s, 2));
}

// Once stopped, the supervisor publishes nothing but Stopped: a ready line that the old runtime's output
// still delivers after the stop returned (here from a child that left the runtime's group and so survived
// it) does not show over it.
TEST_F(Supervision, a_stopped_supervisor_publishes_nothing_more_from_the_old_runtimes_output) {
  make_fifo("go");
  dir.write("late-printer",
            "#!/bin/sh\necho $$ > \"$1/late.tmp\"\nmv \"$1/late.tmp\" \"$1/late\"\nread x < \"$1/go\"\n" +
                print_ready(4253, "late") + "\n: > \"$1/printed\"\n",
            true);
  auto s = supervise(fake("setsid \"$dir/late-printer\" \"$dir\" &\n" + std::string(kWaitForEndOfInput)));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "late"); }, 20s));
  const pid_t late = read_pid(dir / "late");
  stop(s, kExitGrace);
  ASSERT_EQ(s.status(), SidecarStatus(Stopped{}));
  auto rx = s.subscribe();
  const auto stopped = rx.version();

  release("go");
  // Either the line reached the pipe, or its writer died trying because nobody reads it any more.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "printed") || !test::process_alive(late); }, 20s));
  if (std::filesystem::exists(dir / "printed")) {
    EXPECT_FALSE(eventually([&] { return rx.version() != stopped; }, 1s)) << describe(s.status());
  }
  EXPECT_EQ(s.status(), SidecarStatus(Stopped{}));
  end_escaped(late);
}

TEST_F(Supervision, runtime_connection_waits_through_a_restart_for_the_new_port_and_token) {
  make_fifo("crash");
  SupervisorTimings slow_backoff = fast();
  slow_backoff.backoff_unit = 300ms;
  auto s = supervise(fake("if [ -e \"$dir/crashed\" ]; then\n" + print_ready(2222, "after") + "\n" +
                          kWaitForEndOfInput + "\nexit 0\nfi\n" + print_ready(1111, "before") +
                          "\nread x < \"$dir/crash\"\n: > \"$dir/crashed\"\nexit 1"),
                     {.timings = slow_backoff});
  boost::asio::thread_pool pool(2);
  ASSERT_TRUE(becomes(s, Ready{1111, "before"}));
  auto at_once = test::call_runtime_connection(pool.get_executor(), s);
  EXPECT_EQ(test::answer_within(at_once, 20s), test::ConnectionAnswer(HostRuntimeConnection{1111, "before"}));

  release("crash");
  ASSERT_TRUE(eventually([&] { return notices.contains(restart_notice("exit status: 1", 1)); }, 20s));
  auto waiting = test::call_runtime_connection(pool.get_executor(), s);
  EXPECT_EQ(test::answer_within(waiting, 20s), test::ConnectionAnswer(HostRuntimeConnection{2222, "after"}));
  pool.join();
}

}  // namespace
}  // namespace quorval::test
