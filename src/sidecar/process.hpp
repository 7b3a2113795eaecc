// The runtime's child process as the supervisor owns it: descriptors, pipes, the process handle, how it is
// started and how its end is put into words.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/util/result.hpp"
#include "platform/util/unique_fd.hpp"

namespace quorval::sidecar {

// Writes all of `bytes` to `fd`, repeating after interruptions and short writes. A write to a pipe whose
// reader has gone fails with EPIPE instead of raising SIGPIPE, whatever the process's handling of SIGPIPE.
Result<void> write_all(int fd, std::string_view bytes);

// How a process ended, as waitpid reports it.
struct ExitStatus {
  int raw = 0;

  bool exited() const;
  int code() const;  // the exit code, when exited()
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// The Linux name of signals 1 to 31 ("SIGKILL" for 9), else empty.
std::string_view signal_name(int signal);

// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string describe_exit(ExitStatus status);

// A started child process. It cannot be dropped while it may still need reaping: the owner reaps it (a wait
// that reports its exit) or detaches it explicitly; a handle dropped otherwise kills the process with
// SIGKILL and reaps it, so no path leaves a zombie behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Checks without blocking whether the process has exited, reaping it if it has. Nothing while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits until the process has exited and reaps it. Interrupted waits are repeated.
  Result<ExitStatus> wait();
  // Sends SIGKILL, unless the process is already known to have exited.
  Result<void> kill();
  // Gives the process up without waiting for it: it is no longer this handle's to reap.
  void detach() { pid_ = -1; }

 private:
  void release_reaped();

  pid_t pid_ = -1;                     // -1 once reaped or detached
  std::optional<ExitStatus> status_;  // set once reaped
};

// What to start: the program (looked up in PATH when it holds no "/"), its arguments (argv[1..]) and the
// variables set on top of the inherited environment, in order.
struct SpawnOptions {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> envs;
};

// A started process with the parent's ends of its standard input and output pipes.
struct Spawned {
  Child child;
  UniqueFd stdin_write;
  UniqueFd stdout_read;
};

// Starts the process with piped standard input and output and the parent's standard error. The child gets
// descriptors 0 to 2 only, whatever else the parent holds. A program that cannot be executed (missing, not
// executable, a bad format) fails here with the system's text, e.g. "No such file or directory".
Result<Spawned> spawn_process(const SpawnOptions& options);

// The system's text for an errno value.
std::string system_error_text(int error);

}  // namespace quorval::sidecar
