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
constexpr std::string_view kDataDirInUse =
    "quorval-runtime exited ({}): its data directory is in use by another quorval-runtime (the shell's log "
    "names its PID); stop it or set QUORVAL_DATA_DIR";
constexpr std::string_view kGaveUp = "quorval-runtime exited ({}); gave up after {} restarts in {} minutes";
constexpr std::string_view kRestartNotice = "[quorval-desktop] quorval-runtime exited ({}); restart {}";

// The exit code by which the runtime says that another instance holds its data directory.
constexpr int kDataDirInUseCode = 3;

bool generation_is(const SupervisorRecord& r, std::uint64_t generation) { return r.generation.load() == generation; }

// Body of the thread "quorval-runtime-ready". Sleeps the whole ready time-out (less only when a stop or a
// newer start makes the rest pointless), then kills a start that has still not announced itself. The exit
// watch sees that exit and restarts.
void watch_ready_timeout(SidecarSupervisor sidecar, std::uint64_t generation) {
  auto& r = sidecar.record();
  detail::rest(r, r.launch.ready_timeout, generation);
  if (!generation_is(r, generation) || r.stopping.load()) return;
  if (!is_starting(r.status.current())) return;

  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(r.launch.ready_timeout).count();
  publish_status(sidecar, Failed{format(kNoReadyLine, std::to_string(seconds))}, generation);

  std::lock_guard lock(r.state_mutex);
  r.state.stdin.reset();
  // The kill reaches the runtime's whole process group.
  if (r.state.child) (void)r.state.child->kill();
}

// What the exit watch found in one check.
struct ExitSeen {
  std::string description;
  bool data_dir_in_use = false;
};

// Body of the thread "quorval-runtime-wait": checks the process every 200 ms without blocking, so a stop can
// take it away between two checks, and decides between Stopped, giving up and a restart.
void watch_exit(SidecarSupervisor sidecar, std::uint64_t generation) {
  auto& r = sidecar.record();
  std::optional<ExitSeen> seen;
  while (!seen) {
    // A plain sleep: waking early on a stop would only spin until the stop has taken the process.
    std::this_thread::sleep_for(r.timings.exit_poll);
    if (!generation_is(r, generation)) return;
    std::lock_guard lock(r.state_mutex);
    if (!r.state.child) return;  // a stop took the process
    auto check = r.state.child->try_wait();
    if (!check.ok()) {
      // The check itself failed: the error stands for the exit. The handle and the pipe stay; the next
      // start closes them without killing or waiting.
      seen = ExitSeen{check.error_text()};
    } else if (check.value()) {
      // The check has also ended what the runtime left running in its process group.
      const ExitStatus status = *check.value();
      r.state.child.reset();
      r.state.stdin.reset();
      seen = ExitSeen{describe_exit(status), status.exited() && status.code() == kDataDirInUseCode};
    }
    // Either way this start is over: its reader ends, even if something still holds its output open.
    if (seen) r.state.end_start();
  }

  if (r.stopping.load()) {
    publish_status(sidecar, Stopped{});
    return;
  }
  if (seen->data_dir_in_use) {
    publish_status(sidecar, Failed{format(kDataDirInUse, seen->description)});
    return;
  }

  std::size_t n = 0;
  {
    std::lock_guard lock(r.state_mutex);
    n = record_exit(r.state.restarts, Clock::now(), r.timings.restart_window);
  }
  if (n > r.launch.max_restarts) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(r.timings.restart_window).count();
    publish_status(sidecar, Failed{format(kGaveUp, seen->description, std::to_string(r.launch.max_restarts),
                                          std::to_string(minutes))});
    return;
  }

  r.notice(format(kRestartNotice, seen->description, std::to_string(n)));
  publish_status(sidecar, Starting{});
  detail::rest(r, backoff_delay(n, r.timings.backoff_unit));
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
