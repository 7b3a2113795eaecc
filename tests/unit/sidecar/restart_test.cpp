#include <sys/wait.h>

#include <gtest/gtest.h>

#include "sidecar/process.hpp"
#include "sidecar/supervisor.hpp"

namespace quorval::sidecar {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, DoublesFromHalfASecondAndStopsAtEightSeconds) {
  const std::pair<std::uint64_t, std::chrono::milliseconds> table[] = {
      {1, 500ms}, {2, 1000ms}, {3, 2000ms}, {4, 4000ms}, {5, 8000ms}, {6, 8000ms}, {40, 8000ms}};
  for (auto [n, delay] : table) EXPECT_EQ(backoff_delay(n), delay) << "n=" << n;
}

TEST(RestartWindow, CountsTheExitsOfTheLastTenMinutes) {
  const auto t0 = Clock::time_point{} + 10000s;
  std::deque<Clock::time_point> exits;
  EXPECT_EQ(record_exit(exits, t0, 600s), 1u);
  EXPECT_EQ(record_exit(exits, t0 + 1s, 600s), 2u);
  // An instant stays while less than 600 s have passed since it.
  EXPECT_EQ(record_exit(exits, t0 + 599s, 600s), 3u);
  // At 600 s it is dropped; the others one by one as they age.
  EXPECT_EQ(record_exit(exits, t0 + 600s, 600s), 3u);
  EXPECT_EQ(exits.front(), t0 + 1s);
  EXPECT_EQ(record_exit(exits, t0 + 1300s, 600s), 1u);
}

TEST(RestartWindow, ExitsFurtherApartThanTheWindowAlwaysCountAsTheFirst) {
  std::deque<Clock::time_point> exits;
  for (int i = 0; i < 20; ++i) {
    const auto n = record_exit(exits, Clock::time_point{} + i * 601s, 600s);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(backoff_delay(n), 500ms);
  }
}

TEST(ExitDescription, NamesTheCodeOrTheSignal) {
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

TEST(ExitDescription, KnowsTheLinuxNamesOfSignalsOneToThirtyOne) {
  for (int sig = 1; sig <= 31; ++sig) {
    // Signal 29 has two Linux names; the shell says SIGIO, the C library's table SIGPOLL.
    const std::string expected = sig == SIGIO ? "SIGIO" : std::string("SIG") + sigabbrev_np(sig);
    EXPECT_EQ(std::string(signal_name(sig)), expected) << sig;
  }
  EXPECT_TRUE(signal_name(0).empty());
  EXPECT_TRUE(signal_name(32).empty());
}

}  // namespace
}  // namespace quorval::sidecar
