// What the supervisor does after the runtime's process has exited: report the stop, give up (its data
// directory is held by another instance, or it exited too often), or restart it after a back-off. The decision
// is a pure function of the exit and the supervisor's state at that moment, so every case can be checked
// with a table and no process; the exit watch gathers the facts under the state's lock and applies the result.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/util/result.hpp"
#include "platform/util/spawn.hpp"
#include "sidecar/status.hpp"

namespace quorval::sidecar {

using Clock = std::chrono::steady_clock;

// The exit code by which the runtime says that another instance holds its data directory.
inline constexpr int kDataDirInUseCode = 3;

// How often the runtime may exit before the supervisor gives up, and how long it waits before a restart.
struct RestartPolicy {
  std::uint32_t max_restarts = 0;                    // exits allowed within `window`; one more gives up
  Clock::duration window = std::chrono::seconds(600);  // exits older than this no longer count
  std::chrono::milliseconds backoff_unit{500};         // the first restart's delay; each further one doubles it
};

// The supervisor's state when the exit watch saw the exit.
struct ExitMoment {
  bool stopping = false;                   // a stop has begun
  std::deque<Clock::time_point> restarts;  // the exits counted so far, oldest first
  Clock::time_point now;
};

enum class AfterExit {
  Stop,          // a stop is under way: Stopped, nothing more
  DataDirInUse,  // exit code 3: Failed with the data-directory message, final and not counted
  GiveUp,        // more exits within the window than allowed: Failed, final
  Restart,       // a notice, Starting, and a new start after `delay` unless a stop comes first
};

struct ExitDecision {
  AfterExit action = AfterExit::Stop;
  SidecarStatus status;                    // published at once
  std::string notice;                      // the restart notice for standard error; empty for the others
  std::chrono::milliseconds delay{0};      // the back-off before the new start
  std::deque<Clock::time_point> restarts;  // the counted exits after this one: what the state keeps
};

// Decides after an exit. `exit` is the process's exit status, or the text of a failed exit check, which stands
// for the exit (it is counted and restarted like any other, never taken for code 3).
ExitDecision decide_after_exit(const Result<ExitStatus>& exit, ExitMoment moment, const RestartPolicy& policy);

// The back-off before restart number n (1 for the first exit in the window): unit × 2^(min(n, 5) − 1),
// so 0.5, 1, 2, 4 and 8 s with the product's unit. The cap does not follow max_restarts.
std::chrono::milliseconds backoff_delay(std::uint64_t n, std::chrono::milliseconds unit = std::chrono::milliseconds(500));

// Drops from `restarts` every instant since which `window` or more has passed, appends `now`, and returns
// how many instants are left, this exit included.
std::size_t record_exit(std::deque<Clock::time_point>& restarts, Clock::time_point now, Clock::duration window);

}  // namespace quorval::sidecar
