// Starting programs: the one way every child of the shell is started (the runtime, the desktop's URL
// handler, the package tools, the restarted instance). A program never runs through a shell: it gets its
// arguments as they are. Whatever the shell itself ignores, blocks or holds open, a child starts with the
// default handling of every signal, an empty signal mask and only the descriptors 0 to 2, each set up as
// the options say.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/util/result.hpp"
#include "platform/util/unique_fd.hpp"

namespace quorval {

// The environment as "NAME=value" entries.
using Environment = std::vector<std::string>;

// The process's current environment.
Environment current_environment();

// `env` less what an AppImage's runtime sets for the program inside it: APPIMAGE, APPDIR, ARGV0 and OWD are
// removed, and from every colon-separated path list the entries inside $APPDIR are dropped (a list left
// empty is removed). Without APPDIR only the four names are removed. A program started from an AppImage
// must not inherit its libraries and data folders.
Environment without_appimage_entries(const Environment& env);

// `env` with each variable set on it, in order: a variable replaces the entries of the same name, or is
// added at the end.
Environment with_variables(Environment env, const std::vector<std::pair<std::string, std::string>>& variables);

// Where one of the child's standard streams goes.
enum class Stream {
  Inherit,  // the shell's own descriptor
  Null,     // /dev/null
  Pipe,     // a new pipe; the caller gets the other end
  Stdout,   // standard error only: wherever standard output goes
  Given,    // standard input only: the descriptor in `given_input`, which the caller keeps
};

struct SpawnOptions {
  // Run as given when it holds a "/", else looked up in the PATH of the child's environment.
  std::string program;
  std::vector<std::string> args;  // argv[1..]; argv[0] is `program`
  std::optional<Environment> env;  // the child's whole environment; none: the shell's current one
  Stream standard_input = Stream::Inherit;
  Stream standard_output = Stream::Inherit;
  Stream standard_error = Stream::Inherit;
  // With `standard_input` Given: the descriptor the child reads as its standard input (a copy of it, sharing
  // its offset).
  int given_input = -1;
  // A session and process group of the child's own, without a controlling terminal: the terminal's signals
  // (interrupt, hang-up, job control) do not reach it, and its `Child` ends the whole group with it.
  bool new_session = false;
};

// How a process ended, as waitpid reports it.
struct ExitStatus {
  int raw = 0;

  bool exited() const;
  int code() const;  // the exit code, when exited()
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A started child process. It cannot be dropped while it may still need reaping: the owner reaps it (a wait
// that reports its exit) or detaches it explicitly; a handle dropped otherwise kills the process with
// SIGKILL and reaps it, so no path leaves a zombie behind.
//
// A child that leads a process group of its own (started with `new_session`) takes the group with it: a kill
// signals the whole group, and once the child has exited, what it left running in its group is killed before
// the child is reaped. Until it is reaped the child holds the group's id, so the id cannot name another group.
class Child {
 public:
  Child(pid_t pid, bool leads_group) : pid_(pid), leads_group_(leads_group) {}
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        leads_group_(other.leads_group_),
        status_(std::exchange(other.status_, std::nullopt)) {}
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Checks without blocking whether the process has exited, reaping it if it has. Nothing while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits until the process has exited and reaps it. Interrupted waits are repeated.
  Result<ExitStatus> wait();
  // Sends SIGKILL (to its whole group when it leads one), unless the process is already known to have exited.
  Result<void> kill();
  // Gives the process up without waiting for it: it is no longer this handle's to reap.
  void detach() { pid_ = -1; }

 private:
  // The process has exited (and is not reaped yet): ends the rest of its group, then reaps it.
  Result<ExitStatus> reap_exited();

  pid_t pid_ = -1;                    // -1 once reaped or detached
  bool leads_group_ = false;
  std::optional<ExitStatus> status_;  // set once reaped
};

// A started process with the caller's ends of the pipes its options asked for (empty otherwise).
struct Spawned {
  Child child;
  UniqueFd stdin_write;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

// Starts the program. A program that cannot be executed (missing, not executable, a bad format) fails here
// with the system's text, e.g. "No such file or directory"; a program name, argument or environment entry
// that holds a NUL character, and so could not be passed whole, fails before anything is started.
Result<Spawned> spawn(const SpawnOptions& options);

// Starts the program detached: the call does not wait for it, and it is not the shell's child, so nothing
// has to reap it. Reports the same failures as `spawn`. Pipes cannot be asked for.
Result<void> spawn_detached(const SpawnOptions& options);

}  // namespace quorval
