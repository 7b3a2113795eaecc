// The stop of the supervision and the update notice to the runtime.
#include <algorithm>
#include <thread>

#include "sidecar/detail.hpp"
#include "sidecar/supervisor.hpp"

namespace quorval::sidecar {
namespace {

// The only line the shell ever writes to the runtime.
constexpr std::string_view kUpdatedLine = "{\"event\":\"updated\"}\n";

// Longest grace honoured: a larger value would overflow the clock's arithmetic and means "wait" anyway.
constexpr Clock::duration kMaxGrace = std::chrono::hours(24 * 365 * 100);

// Kills the process and waits until it is reaped; errors change nothing, the process is gone either way.
void kill_and_reap(Child& child) {
  (void)child.kill();
  // A process that cannot be waited for is no longer ours to reap; its handle lets go of it.
  if (!child.wait().ok()) child.detach();
}

}  // namespace

void stop(const SidecarSupervisor& sidecar, Clock::duration grace) {
  auto& r = sidecar.record();
  r.stopping.exchange(true);
  detail::wake_sleepers(r);

  std::optional<Child> child;
  {
    std::lock_guard lock(r.state_mutex);
    r.state.stdin.reset();  // end of input: the runtime's request to stop
    child.swap(r.state.child);
    // Nothing the old runtime still prints counts any more: its reader ends now.
    r.state.end_start();
  }

  if (child) {
    const auto deadline = Clock::now() + std::clamp(grace, Clock::duration::zero(), kMaxGrace);
    while (true) {
      auto check = child->try_wait();
      if (check.ok() && check.value()) break;
      if (!check.ok() || Clock::now() >= deadline) {
        kill_and_reap(*child);
        break;
      }
      std::this_thread::sleep_for(r.timings.stop_poll);
    }
  }
  publish_status(sidecar, Stopped{});
}

void notify_runtime_updated(const SidecarSupervisor& sidecar) {
  auto& r = sidecar.record();
  {
    std::lock_guard lock(r.state_mutex);
    // A runtime that already closed its end makes the write fail; the stop goes ahead all the same.
    if (r.state.stdin) (void)write_all(r.state.stdin->get(), kUpdatedLine);
  }
  stop(sidecar, kUpdateGrace);
}

}  // namespace quorval::sidecar
