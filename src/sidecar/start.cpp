// Start, ready time-out, exit watch and restart of the runtime process.
#include <string>
#include <thread>

#include "platform/util/fmt.hpp"
#include "platform/util/utf8.hpp"
#include "sidecar/detail.hpp"
#include "sidecar/supervisor.hpp"

namespace quorval::sidecar {
namespace {

constexpr std::string_view kCouldNotStart = "could not start {}: {}";
constexpr std::string_view kNoReadyLine = "quorval-runtime printed no ready line within {}s";

bool generation_is(const SupervisorRecord& r, std::uint64_t generation) { return r.generation.load() == generation; }

// Body of the thread "quorval-runtime-ready". Sleeps the whole ready time-out (less only when a stop or a
// newer start makes the rest pointless), then kills a start that has still not announced itself. The exit
// watch sees that exit and restarts.
void watch_ready_timeout(SidecarSupervisor sidecar, std::uint64_t generation) {
  auto& r = sidecar.record();
  detail::rest(r, r.launch.ready_timeout, generation);
  if (!generation_is(r, generation) || r.stopping.load()) return;
  if (!is_starting(r.status.current())) return;

  publish_status(sidecar, Failed{format(kNoReadyLine, detail::seconds_text(r.launch.ready_timeout))}, generation);

  std::lock_guard lock(r.state_mutex);
  r.state.stdin.reset();
  // The kill reaches the runtime's whole process group.
  if (r.state.child) (void)r.state.child->kill();
}

RestartPolicy restart_policy(const SupervisorRecord& r) {
  return RestartPolicy{r.launch.max_restarts, r.timings.restart_window, r.timings.backoff_unit};
}

// Body of the thread "quorval-runtime-wait": checks the process every 200 ms without blocking, so a stop can
// take it away between two checks. Once the process has exited it gathers what the decision needs under the
// state's lock and applies the decision outside it.
void watch_exit(SidecarSupervisor sidecar, std::uint64_t generation) {
  auto& r = sidecar.record();
  std::optional<ExitDecision> decision;
  while (!decision) {
    // A plain sleep: waking early on a stop would only spin until the stop has taken the process.
    std::this_thread::sleep_for(r.timings.exit_poll);
    if (!generation_is(r, generation)) return;
    std::lock_guard lock(r.state_mutex);
    if (!r.state.child) return;  // a stop took the process
    auto check = r.state.child->try_wait();
    std::optional<Result<ExitStatus>> exit;
    if (!check.ok()) {
      // The check itself failed: the error stands for the exit. The handle and the pipe stay; the next
      // start closes them without killing or waiting.
      exit.emplace(std::move(check).error());
    } else if (check.value()) {
      // The check has also ended what the runtime left running in its process group.
      exit.emplace(*check.value());
      r.state.child.reset();
      r.state.stdin.reset();
    }
    if (!exit) continue;
    // Either way this start is over: its reader ends, even if something still holds its output open.
    r.state.end_start();
    decision = decide_after_exit(*exit, ExitMoment{r.stopping.load(), std::move(r.state.restarts), Clock::now()},
                                 restart_policy(r));
    r.state.restarts = std::move(decision->restarts);
  }

  if (!decision->notice.empty()) r.notice(decision->notice);
  publish_status(sidecar, std::move(decision->status));
  if (decision->action != AfterExit::Restart) return;
  detail::rest(r, decision->delay);
  if (r.stopping.load()) {
    publish_status(sidecar, Stopped{});
    return;
  }
  spawn_runtime(sidecar);
}

}  // namespace

void spawn_runtime(const SidecarSupervisor& sidecar) {
  auto& r = sidecar.record();
  const std::uint64_t generation = ++r.generation;
  detail::wake_sleepers(r);  // the ready thread of an older start has nothing left to do
  publish_status(sidecar, Starting{}, generation);

  auto could_not_start = [&](const std::string& why) {
    publish_status(sidecar, Failed{format(kCouldNotStart, lossy_utf8(r.launch.program), why)}, generation);
  };
  auto start_over = EndSignal::create();
  if (!start_over.ok()) return could_not_start(start_over.error_text());
  // Its standard error stays the shell's. A session of its own keeps the terminal's signals away from it (its
  // stop request is the end of its input) and gathers its own children in its process group, which ends with
  // it, so none of them outlives the runtime or holds its output open.
  auto spawned = spawn(SpawnOptions{.program = r.launch.program,
                                    .args = r.launch.args,
                                    .env = with_variables(current_environment(), r.launch.envs),
                                    .standard_input = Stream::Pipe,
                                    .standard_output = Stream::Pipe,
                                    .new_session = true});
  if (!spawned.ok()) return could_not_start(spawned.error_text());
  auto process = std::move(spawned).value();
  if (r.timings.after_process_start) r.timings.after_process_start();

  {
    std::unique_lock lock(r.state_mutex);
    if (r.stopping.load()) {
      lock.unlock();
      // A stop came while the process was being started: it must not outlive the stop.
      (void)process.child.kill();
      process.stdin_write.reset();
      (void)process.child.wait();
      publish_status(sidecar, Stopped{});
      return;
    }
    r.state.stdin = std::move(process.stdin_write);
    // A handle left by a failed exit check is given up, not killed: its process is no longer known to be ours.
    if (r.state.child) r.state.child->detach();
    r.state.child = std::move(process.child);
    // An older start's reader, if one still runs, has nothing left to read.
    r.state.end_start();
    r.state.start_over = start_over.value();
  }

  auto stdout_read = std::make_shared<UniqueFd>(std::move(process.stdout_read));
  // Each thread holds exactly one handle: its body's own (the init-captures are non-const copies, so they move).
  detail::start_detached_thread(kStdoutThreadKernelName,
                                [sidecar = sidecar, generation, stdout_read, over = start_over.value()]() mutable {
                                  read_runtime_stdout(std::move(sidecar), generation, std::move(*stdout_read),
                                                      std::move(over));
                                });
  // When the reader could not start, its pipe end closes here with the last reference.
  stdout_read.reset();
  detail::start_detached_thread(kReadyThreadKernelName, [sidecar = sidecar, generation]() mutable {
    watch_ready_timeout(std::move(sidecar), generation);
  });
  detail::start_detached_thread(kWaitThreadKernelName, [sidecar = sidecar, generation]() mutable {
    watch_exit(std::move(sidecar), generation);
  });
}

}  // namespace quorval::sidecar
