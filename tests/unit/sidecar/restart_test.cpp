/*
 * Tests the pure parts of the restart policy. backoff_delay doubles a 500 ms unit for each counted
 * exit up to 8 s, and record_exit keeps a sliding window of exit instants and returns how many
 * remain. decide_after_exit combines these with the stop flag and exit code 3 into an action, a
 * status, a notice and a delay. The helpers behind its messages are checked too: seconds_text
 * writes durations in seconds, describe_exit names an exit code or signal, and signal_name gives
 * the Linux names of signals 1 to 31.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "sidecar/detail.hpp"
#include "sidecar/exit_decision.hpp"
#include "sidecar/process.hpp"
#include "sidecar/supervisor.hpp"

namespace quorval::test {

using namespace quorval::sidecar;
namespace {

using namespace std::chrono_literals;

TEST(Backoff, doubles_from_half_a_second_and_stops_at_eight_seconds) {
  // n is the count of exits in the window, and the delay is 500 ms times 2^(n-1) up to the cap:
  // n=5 gives 8000 ms, and n=40 stays at 8000 ms.
  const std::pair<std::uint64_t, std::chrono::milliseconds> table[] = {
      {1, 500ms}, {2, 1000ms}, {3, 2000ms}, {4, 4000ms}, {5, 8000ms}, {6, 8000ms}, {40, 8000ms}};
  for (auto [n, delay] : table) EXPECT_EQ(backoff_delay(n), delay) << "n=" << n;
}

TEST(RestartWindow, counts_the_exits_of_the_last_ten_minutes) {
  // Starting 10000 s after the epoch leaves room to subtract window lengths from t0.
  const auto t0 = Clock::time_point{} + 10000s;
  std::deque<Clock::time_point> exits;
  // The instant is added before counting, so the first exit already counts 1.
  EXPECT_EQ(record_exit(exits, t0, 600s), 1u);
  EXPECT_EQ(record_exit(exits, t0 + 1s, 600s), 2u);
  // An instant stays while less than 600 s have passed since it.
  EXPECT_EQ(record_exit(exits, t0 + 599s, 600s), 3u);
  // At 600 s it is dropped; the others one by one as they age.
  EXPECT_EQ(record_exit(exits, t0 + 600s, 600s), 3u);
  // t0 itself has aged out, so t0 + 1 s is now the oldest.
  EXPECT_EQ(exits.front(), t0 + 1s);
  // At t0 + 1300 s every earlier instant is over 600 s old, and only the new one remains.
  EXPECT_EQ(record_exit(exits, t0 + 1300s, 600s), 1u);
}

TEST(RestartWindow, exits_further_apart_than_the_window_always_count_as_the_first) {
  std::deque<Clock::time_point> exits;
  for (int i = 0; i < 20; ++i) {
    // Each exit has left the window before the next is recorded, so the back-off never grows.
    const auto n = record_exit(exits, Clock::time_point{} + i * 601s, 600s);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(backoff_delay(n), 500ms);
  }
}

// Every outcome of an exit, with the product's policy: five restarts within ten minutes, back-off from 0.5 s.
TEST(ExitDecision, follows_the_stop_the_data_directory_the_restart_window_and_the_back_off) {
  const auto t0 = Clock::time_point{} + 10000s;
  // Five restarts within a 600 s window, with a 500 ms back-off unit.
  const RestartPolicy product{5, 600s, 500ms};
  // W_EXITCODE builds the raw wait status that ExitStatus holds.
  const auto code = [](int c) { return Result<ExitStatus>(ExitStatus{W_EXITCODE(c, 0)}); };
  const auto killed = Result<ExitStatus>(ExitStatus{W_EXITCODE(0, SIGKILL)});
  // An error from checking the process counts as an exit, and its text stands in the notice.
  const auto check_failed = Result<ExitStatus>(err("No child processes"));
  // `earlier` are the seconds before t0 of the exits already counted.
  struct Case {
    const char* name;
    Result<ExitStatus> exit;
    bool stopping;
    std::vector<int> earlier;
    RestartPolicy policy;
    AfterExit action;
    SidecarStatus status;
    std::string notice;
    std::chrono::milliseconds delay;
    std::size_t counted;  // exits kept after this one
  };
  const std::string gave_up_1 = "quorval-runtime exited (exit status: 1); gave up after 5 restarts in 10 minutes";
  const std::string data_dir =
      "quorval-runtime exited (exit status: 3): its data directory is in use by another quorval-runtime (the "
      "shell's log names its PID); stop it or set QUORVAL_DATA_DIR";
  const auto restart = [](const std::string& exit, int n) {
    return "[quorval-desktop] quorval-runtime exited (" + exit + "); restart " + std::to_string(n);
  };
  // Fifth exit, worked through: the exits 40, 30, 20 and 10 s before t0 plus this one make 5 in
  // the window, which is still allowed, so the delay is 500 ms * 2^4 = 8000 ms. A sixth exit gives
  // up. Exits 700 and 600 s back have left the window, so only the one 599 s back counts with this
  // one. Code 3 adds nothing to the count, and a stop outranks both code 3 and giving up. With a
  // 10 ms unit the third exit waits 40 ms.
  const Case cases[] = {
      {"first exit", code(1), false, {}, product, AfterExit::Restart, Starting{}, restart("exit status: 1", 1), 500ms, 1},
      {"exit code 0 like any other", code(0), false, {}, product, AfterExit::Restart, Starting{},
       restart("exit status: 0", 1), 500ms, 1},
      {"second exit", code(1), false, {5}, product, AfterExit::Restart, Starting{}, restart("exit status: 1", 2), 1000ms, 2},
      {"fifth exit", code(1), false, {40, 30, 20, 10}, product, AfterExit::Restart, Starting{},
       restart("exit status: 1", 5), 8000ms, 5},
      {"sixth exit gives up", code(1), false, {50, 40, 30, 20, 10}, product, AfterExit::GiveUp, Failed{gave_up_1}, "",
       0ms, 6},
      {"exits that left the window no longer count", code(1), false, {700, 600, 599}, product, AfterExit::Restart,
       Starting{}, restart("exit status: 1", 2), 1000ms, 2},
      {"a kill at the ready time-out", killed, false, {50, 40, 30, 20, 10}, product, AfterExit::GiveUp,
       Failed{"quorval-runtime exited (signal: 9 (SIGKILL)); gave up after 5 restarts in 10 minutes"}, "", 0ms, 6},
      {"a failed check counts as an exit", check_failed, false, {}, product, AfterExit::Restart, Starting{},
       restart("No child processes", 1), 500ms, 1},
      {"code 3 is final and not counted", code(3), false, {10}, product, AfterExit::DataDirInUse, Failed{data_dir}, "",
       0ms, 1},
      {"a stop wins over code 3", code(3), true, {10}, product, AfterExit::Stop, Stopped{}, "", 0ms, 1},
      {"a stop wins over giving up", code(1), true, {50, 40, 30, 20, 10}, product, AfterExit::Stop, Stopped{}, "", 0ms,
       5},
      {"no restarts allowed", code(1), false, {}, RestartPolicy{0, 600s, 500ms}, AfterExit::GiveUp,
       Failed{"quorval-runtime exited (exit status: 1); gave up after 0 restarts in 10 minutes"}, "", 0ms, 1},
      {"a short unit for tests", code(1), false, {1, 0}, RestartPolicy{5, 600s, 10ms}, AfterExit::Restart, Starting{},
       restart("exit status: 1", 3), 40ms, 3},
  };
  for (const auto& c : cases) {
    // The window starts from the instants before t0 that are listed in earlier.
    ExitMoment moment{c.stopping, {}, t0};
    for (int s : c.earlier) moment.restarts.push_back(t0 - std::chrono::seconds(s));
    // d.restarts is the window as it stands after this exit.
    const auto d = decide_after_exit(c.exit, moment, c.policy);
    EXPECT_EQ(d.action, c.action) << c.name;
    EXPECT_EQ(d.status, c.status) << c.name << ": " << describe(d.status);
    EXPECT_EQ(d.notice, c.notice) << c.name;
    EXPECT_EQ(d.delay, c.delay) << c.name;
    EXPECT_EQ(d.restarts.size(), c.counted) << c.name;
    // Only a counted exit appends t0; Stop and DataDirInUse leave the list's size as it was.
    if (c.action == AfterExit::Restart || c.action == AfterExit::GiveUp) {
      EXPECT_EQ(d.restarts.back(), t0) << c.name;
    }
  }
}

TEST(ExitDecision, writes_the_durations_of_its_messages_in_seconds) {
  const std::pair<Clock::duration, const char*> table[] = {
      {60s, "60"}, {90s, "90"}, {0s, "0"}, {250ms, "0.25"}, {1500ms, "1.5"}, {200ms, "0.2"}, {1001ms, "1.001"}};
  for (auto [duration, text] : table) EXPECT_EQ(sidecar::detail::seconds_text(duration), text) << text;
}

TEST(ExitDescription, names_the_code_or_the_signal) {
  // The core-dump flag adds a suffix, and signals above 31 such as 34 and 40 get only their
  // number.
  const std::pair<int, const char*> table[] = {
      {W_EXITCODE(0, 0), "exit status: 0"},
      {W_EXITCODE(1, 0), "exit status: 1"},
      {W_EXITCODE(255, 0), "exit status: 255"},
      {W_EXITCODE(0, SIGKILL), "signal: 9 (SIGKILL)"},
      {W_EXITCODE(0, SIGHUP), "signal: 1 (SIGHUP)"},
      {W_EXITCODE(0, 16), "signal: 16 (SIGSTKFLT)"},
      {W_EXITCODE(0, 29), "signal: 29 (SIGIO)"},
      {W_EXITCODE(0, 31), "signal: 31 (SIGSYS)"},
      {W_EXITCODE(0, 34), "signal: 34"},
      {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, "signal: 11 (SIGSEGV) (core dumped)"},
      {W_EXITCODE(0, 40) | WCOREFLAG, "signal: 40 (core dumped)"},
  };
  for (auto [raw, text] : table) EXPECT_EQ(describe_exit(ExitStatus{raw}), text);
}

TEST(ExitDescription, knows_the_linux_names_of_signals_one_to_thirty_one) {
  // sigabbrev_np gives the C library's abbreviation without the SIG prefix.
  for (int sig = 1; sig <= 31; ++sig) {
    // Signal 29 has two Linux names; the shell says SIGIO, the C library's table SIGPOLL.
    const std::string expected = sig == SIGIO ? "SIGIO" : std::string("SIG") + sigabbrev_np(sig);
    EXPECT_EQ(std::string(signal_name(sig)), expected) << sig;
  }
  // 0 and 32 have no name, so an empty view comes back.
  EXPECT_TRUE(signal_name(0).empty());
  EXPECT_TRUE(signal_name(32).empty());
}

}  // namespace
}  // namespace quorval::test
