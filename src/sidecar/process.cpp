#include "sidecar/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>

#include "platform/util/fmt.hpp"

extern char** environ;

namespace quorval::sidecar {
namespace {

constexpr std::string_view kExitCode = "exit status: {}";
constexpr std::string_view kKilledBySignal = "signal: {}{}";
constexpr std::string_view kKilledBySignalCore = "signal: {}{} (core dumped)";

constexpr std::array<std::string_view, 32> kSignalNames = {
    "",        "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE",  "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",   "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP",   "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH",  "SIGIO",   "SIGPWR",  "SIGSYS"};

// A pipe whose both ends are close-on-exec, so no other child of the shell inherits them.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return err(system_error_text(errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The inherited environment with `envs` set on top, each pair replacing a variable of the same name.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& envs) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : envs) {
    const std::string prefix = name + "=";
    bool replaced = false;
    for (auto& entry : env) {
      if (entry.compare(0, prefix.size(), prefix) == 0) {
        entry = prefix + value;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(prefix + value);
  }
  return env;
}

// Frees a posix_spawn attribute object on every path.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

}  // namespace

Result<void> write_all(int fd, std::string_view bytes) {
  // Block SIGPIPE in this thread for the write; a signal raised by it stays pending and is taken back below,
  // so neither the process nor another thread ever sees it.
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);

  int error = 0;
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (error == EPIPE && !was_pending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) return err(system_error_text(error));
  return ok();
}

bool ExitStatus::exited() const { return WIFEXITED(raw); }
int ExitStatus::code() const { return WEXITSTATUS(raw); }

std::string_view signal_name(int signal) {
  if (signal < 1 || signal >= static_cast<int>(kSignalNames.size())) return {};
  return kSignalNames[static_cast<std::size_t>(signal)];
}

std::string describe_exit(ExitStatus status) {
  if (WIFEXITED(status.raw)) return format(kExitCode, std::to_string(WEXITSTATUS(status.raw)));
  if (WIFSIGNALED(status.raw)) {
    const int sig = WTERMSIG(status.raw);
    auto name = signal_name(sig);
    const std::string named = name.empty() ? std::string() : " (" + std::string(name) + ")";
    return format(WCOREDUMP(status.raw) ? kKilledBySignalCore : kKilledBySignal, std::to_string(sig), named);
  }
  // Stopped or continued processes are not reported by the waits used here; say what waitpid gave.
  return format("unrecognized wait status: {}", std::to_string(status.raw));
}

std::string system_error_text(int error) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) {
      // Dropping a live handle by assignment follows the same rule as the destructor.
      Child dropped(std::move(*this));
    }
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

void Child::release_reaped() { pid_ = -1; }

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return std::optional<ExitStatus>(status_);
  if (pid_ <= 0) return err(system_error_text(ECHILD));
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return err(system_error_text(errno));
  if (r == 0) return std::optional<ExitStatus>();
  status_ = ExitStatus{status};
  release_reaped();
  return std::optional<ExitStatus>(status_);
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return err(system_error_text(ECHILD));
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return err(system_error_text(errno));
  status_ = ExitStatus{status};
  release_reaped();
  return *status_;
}

Result<void> Child::kill() {
  if (status_) return ok();
  if (pid_ <= 0) return err(system_error_text(ESRCH));
  // The process is ours and not yet reaped, so its id cannot have been given to another process.
  if (::kill(pid_, SIGKILL) != 0) return err(system_error_text(errno));
  return ok();
}

Result<Spawned> spawn_process(const SpawnOptions& options) {
  auto in = QV_TRY(make_pipe());
  auto out = QV_TRY(make_pipe());

  // Everything the child needs is prepared here; posix_spawn reports a failed exec as its result.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto env = child_environment(options.envs);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  SpawnActions fa;
  int rc = posix_spawn_file_actions_adddup2(&fa.actions, in.first.get(), STDIN_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, out.second.get(), STDOUT_FILENO);
  // Whatever else the shell holds open (including descriptors of libraries that did not ask for
  // close-on-exec) stays out of the runtime.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  if (rc != 0) return err(system_error_text(rc));

  pid_t pid = -1;
  rc = posix_spawnp(&pid, options.program.c_str(), &fa.actions, nullptr, argv.data(), envp.data());
  if (rc != 0) return err(system_error_text(rc));
  return Spawned{Child(pid), std::move(in.second), std::move(out.first)};
}

}  // namespace quorval::sidecar
