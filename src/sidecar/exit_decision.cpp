/*
 * Turns one observed exit into the supervisor's next step, checked in a fixed order. A stop
 * already under way wins first, then exit code 3, which is final and not counted. Next the exits
 * within the window are counted against the limit, and otherwise the runtime restarts after a
 * doubling back-off. record_exit trims and counts the window's exits, and backoff_delay turns that
 * count into the delay.
 */
#include "sidecar/exit_decision.hpp"

#include <algorithm>
#include <utility>

#include "platform/util/fmt.hpp"
#include "sidecar/process.hpp"

namespace quorval::sidecar {
namespace {

constexpr std::string_view kDataDirInUse =
    "quorval-runtime exited ({}): its data directory is in use by another quorval-runtime (the shell's log "
    "names its PID); stop it or set QUORVAL_DATA_DIR";
constexpr std::string_view kGaveUp = "quorval-runtime exited ({}); gave up after {} restarts in {} minutes";
constexpr std::string_view kRestartNotice = "[quorval-desktop] quorval-runtime exited ({}); restart {}";

}  // namespace

ExitDecision decide_after_exit(const Result<ExitStatus>& exit, ExitMoment moment, const RestartPolicy& policy) {
  ExitDecision decision;
  // The counted exits are moved out before any branch, so every decision hands them back to the
  // state; Stop and DataDirInUse return them unchanged, without this exit.
  decision.restarts = std::move(moment.restarts);
  if (moment.stopping) {
    decision.action = AfterExit::Stop;
    decision.status = Stopped{};
    return decision;
  }

  const std::string description = exit.ok() ? describe_exit(exit.value()) : exit.error_text();
  // A failed exit check is not ok, so it is never read as code 3 and falls through to being
  // counted.
  if (exit.ok() && exit.value().exited() && exit.value().code() == kDataDirInUseCode) {
    decision.action = AfterExit::DataDirInUse;
    decision.status = Failed{format(kDataDirInUse, description)};
    return decision;
  }

  const std::size_t n = record_exit(decision.restarts, moment.now, policy.window);
  // Example: with max_restarts 5, the sixth exit inside the window gives n = 6 > 5 and gives up,
  // while the fifth still restarts; with 0, every exit gives up.
  if (n > policy.max_restarts) {
    // Truncated to whole minutes, so a 600 s window reads "10" and anything under a minute reads
    // "0".
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(policy.window).count();
    decision.action = AfterExit::GiveUp;
    decision.status = Failed{
        format(kGaveUp, description, std::to_string(policy.max_restarts), std::to_string(minutes))};
    return decision;
  }
  decision.action = AfterExit::Restart;
  decision.status = Starting{};
  decision.notice = format(kRestartNotice, description, std::to_string(n));
  decision.delay = backoff_delay(n, policy.backoff_unit);
  return decision;
}

std::chrono::milliseconds backoff_delay(std::uint64_t n, std::chrono::milliseconds unit) {
  // An n of 0 is treated as 1. For n = 3 the exponent is 2, so 500 ms × 4 = 2 s; any n from 5 up
  // uses exponent 4, giving 8 s.
  const std::uint64_t exponent = std::min<std::uint64_t>(std::max<std::uint64_t>(n, 1), 5) - 1;
  return unit * (std::int64_t{1} << exponent);
}

std::size_t record_exit(std::deque<Clock::time_point>& restarts, Clock::time_point now, Clock::duration window) {
  while (!restarts.empty() && now - restarts.front() >= window) restarts.pop_front();
  restarts.push_back(now);
  return restarts.size();
}

}  // namespace quorval::sidecar
