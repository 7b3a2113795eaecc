// The runtime supervisor: the one owner of the runtime process. Its record is shared by the GUI thread (the
// creation at setup, the stop at exit, the update notice), the task runtime (runtime_connection) and the
// three threads of each start, through the reference-counted handle `SidecarSupervisor`.
//
// Locks: `state_mutex` guards `state` and is held only for short steps (storing a process, one
// non-blocking exit check, a kill, writing the control line, taking the process for a stop); never across a
// sleep or a blocking wait. The status channel has its own lock. The two never nest: no status is published
// or read while `state_mutex` is held. `wake_mutex` only pairs with `wake` for the supervisor's sleeps and is
// never held together with either of the others.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sidecar/exit_decision.hpp"
#include "sidecar/process.hpp"
#include "sidecar/status.hpp"

namespace quorval::sidecar {

// How to start the runtime. Set at creation, never changed.
struct LaunchConfig {
  std::string program;  // the executable (raw bytes of the path); empty when the runtime was not found
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> envs;  // set on top of the inherited environment, in order
  std::chrono::nanoseconds ready_timeout{0};              // how long a start may stay Starting
  std::uint32_t max_restarts = 0;                         // restarts allowed within the restart window
};

// The supervisor's fixed intervals. The product uses the defaults; tests shorten them.
struct SupervisorTimings {
  std::chrono::milliseconds exit_poll{200};       // how often the exit watch checks the process
  std::chrono::milliseconds backoff_unit{500};    // the first restart's delay; each further one doubles it
  std::chrono::seconds restart_window{600};       // exits older than this no longer count
  std::chrono::milliseconds stop_poll{25};        // how often a stop checks whether the process has ended
  // Called by a start between starting the process and storing it, on the starting thread. Lets tests
  // place a stop exactly there; empty in the product.
  std::function<void()> after_process_start;
};

// Where the supervisor's notices go: one line each, without its line feed. The default writes the line
// and a line feed to standard error in one write.
using NoticeSink = std::function<void(std::string_view line)>;
NoticeSink stderr_notices();

// The running process and its bookkeeping, guarded by `SupervisorRecord::state_mutex`.
struct ChildState {
  std::deque<Clock::time_point> restarts;  // instants of recent exits, oldest first
  std::optional<Child> child;              // the process of the current start
  std::optional<UniqueFd> stdin;           // write end of its standard input: the control channel
  // Raised when the current start is over (its exit handled, a newer start begun, or a stop), which ends its
  // stdout reader; taken out when raised.
  std::shared_ptr<EndSignal> start_over;

  // Raises and forgets the current start's end signal, if it has one.
  void end_start() {
    if (start_over) start_over->raise();
    start_over.reset();
  }

  ChildState() = default;
  ChildState(ChildState&&) = default;
  ChildState& operator=(ChildState&&) = default;
  // The record's end closes the descriptors; a process still held is neither killed nor waited for.
  ~ChildState() {
    if (child) child->detach();
  }
};

struct SupervisorRecord {
  SupervisorRecord(LaunchConfig launch_config, SidecarStatus initial, SupervisorTimings timing, NoticeSink sink)
      : launch(std::move(launch_config)), timings(std::move(timing)), notice(std::move(sink)), status(std::move(initial)) {}

  const LaunchConfig launch;
  const SupervisorTimings timings;
  const NoticeSink notice;
  StatusSender status;  // the only sending side of the status channel

  std::mutex state_mutex;  // guards `state`
  ChildState state;

  std::atomic<std::uint64_t> generation{0};  // number of starts so far
  std::atomic<bool> stopping{false};         // set by stop, never cleared

  // Cuts the supervisor's sleeps short when a stop or a newer start makes them pointless.
  std::mutex wake_mutex;
  std::condition_variable wake;
};

// The shared, reference-counted handle to the supervisor record. Copies share the record; each thread of a
// start holds one for as long as it runs. The record (and with it the status channel, which then closes)
// ends with the last handle.
class SidecarSupervisor {
 public:
  SidecarSupervisor() = default;
  static SidecarSupervisor create(LaunchConfig launch, SidecarStatus initial, SupervisorTimings timings = {},
                                  NoticeSink notice = stderr_notices());

  explicit operator bool() const { return record_ != nullptr; }
  SupervisorRecord& record() const { return *record_; }

  // A new reader of the status channel, counting the current value as seen.
  StatusReceiver subscribe() const { return record_->status.subscribe(); }
  // A copy of the current status.
  SidecarStatus status() const { return record_->status.current(); }
  // How many handles share the record (this one included): tests wait for the threads to let go.
  long references() const { return record_.use_count(); }

 private:
  explicit SidecarSupervisor(std::shared_ptr<SupervisorRecord> record) : record_(std::move(record)) {}
  std::shared_ptr<SupervisorRecord> record_;
};

// Replaces the status, advances the version and wakes every waiting receiver. Never fails. Must not be
// called while `state_mutex` is held.
//
// Once a stop has begun, only Stopped is published: nothing of the old runtime (a late ready line, a
// time-out, a restart) may show over it. With a non-zero `generation`, the status is published only while
// that start is the current one. Both are decided under the channel's lock, so neither can be overtaken.
void publish_status(const SidecarSupervisor& sidecar, SidecarStatus status, std::uint64_t generation = 0);

// Starts one runtime process and its three threads (stdout reader, ready time-out, exit watch). Publishes
// Starting first; its outcome shows in the status. Returns once the process and the threads are started.
void spawn_runtime(const SidecarSupervisor& sidecar);

// Ends the supervision for good: no more starts, end of input for the runtime, up to `grace` for it to exit
// (checked every 25 ms), then SIGKILL; reaps it and publishes Stopped. Blocks the caller until the
// process is gone. The runtime runs in a session of its own, and whatever of it is left in that session's
// process group when it exits (or is killed) is killed with it. The application's exit uses 3 s.
void stop(const SidecarSupervisor& sidecar, Clock::duration grace);

// Writes the control line {"event":"updated"} to the runtime's standard input, when that is open, then
// stops it with a grace of 30 s.
void notify_runtime_updated(const SidecarSupervisor& sidecar);

// Body of the thread "quorval-runtime-stdout": reads the start's standard output and publishes Ready for
// each valid ready line while `generation` is still the start's own. Ends at end of output, on a read error,
// on a line that is not UTF-8, and as soon as `start_over` is raised.
void read_runtime_stdout(SidecarSupervisor sidecar, std::uint64_t generation, UniqueFd stdout_read,
                         std::shared_ptr<EndSignal> start_over);

// The grace periods of the two callers of `stop`.
inline constexpr std::chrono::seconds kExitGrace{3};
inline constexpr std::chrono::seconds kUpdateGrace{30};

// The thread names of one start. Linux keeps at most 15 characters of a thread's name, so the kernel sees
// the short forms (what `ps -L` and debuggers show).
inline constexpr std::string_view kStdoutThreadName = "quorval-runtime-stdout";
inline constexpr std::string_view kReadyThreadName = "quorval-runtime-ready";
inline constexpr std::string_view kWaitThreadName = "quorval-runtime-wait";
inline constexpr const char* kStdoutThreadKernelName = "runtime-stdout";
inline constexpr const char* kReadyThreadKernelName = "runtime-ready";
inline constexpr const char* kWaitThreadKernelName = "runtime-wait";

}  // namespace quorval::sidecar
