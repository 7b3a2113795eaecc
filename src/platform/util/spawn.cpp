#include "platform/util/spawn.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include "platform/util/fmt.hpp"
#include "platform/util/system_error.hpp"

extern char** environ;

namespace quorval {
namespace {

constexpr std::string_view kHoldsNul = "{} holds a NUL character, which cannot be passed to a program";
constexpr std::string_view kPipeForDetached = "a detached program cannot be given a pipe";
constexpr std::string_view kStdoutOnlyForErrors = "only standard error can go where standard output goes";
constexpr std::string_view kGivenOnlyForInput = "only standard input can be a given descriptor";
constexpr std::string_view kStarterLost = "the process that was to start it ended first";

// The search path when the environment has no PATH.
constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// Variables that hold colon-separated path lists an AppImage's runtime may have prefixed with its own folder.
constexpr std::string_view kPathLists[] = {
    "PATH", "LD_LIBRARY_PATH", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "GSETTINGS_SCHEMA_DIR", "GIO_MODULE_DIR",
    "GTK_PATH", "GTK_EXE_PREFIX", "GTK_DATA_PREFIX", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR",
    "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_PATH", "PYTHONPATH", "PYTHONHOME",
    "PERLLIB", "QT_PLUGIN_PATH"};
constexpr std::string_view kAppImageNames[] = {"APPIMAGE", "APPDIR", "ARGV0", "OWD"};

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool inside(std::string_view path, std::string_view dir) {
  if (dir.empty() || path.substr(0, dir.size()) != dir) return false;
  return path.size() == dir.size() || path[dir.size()] == '/' || dir.back() == '/';
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The file to execute for `program`: itself when it holds a "/", else the first executable regular file of
// that name in the environment's PATH (an empty entry is the working folder), as execvp would find it.
Result<std::string> resolve_program(const std::string& program, const Environment& env) {
  if (program.empty()) return system_error(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  std::string_view rest = kDefaultPath;
  for (const auto& entry : env)
    if (name_of(entry) == "PATH") rest = std::string_view(entry).substr(5);
  bool denied = false;
  while (true) {
    const auto colon = rest.find(':');
    const auto dir = rest.substr(0, colon);
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) return candidate;
      denied = true;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return system_error(denied ? EACCES : ENOENT);
}

// Everything the child needs, made before it starts, so the start itself only reads it: the file to
// execute, argv and envp, the descriptor and signal set-up, and the pipes. Not movable: posix_spawn's
// objects stay where they were initialised.
class Prepared {
 public:
  Prepared() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~Prepared() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  Result<void> prepare(const SpawnOptions& options) {
    if (holds_nul(options.program)) return err(format(kHoldsNul, "the program name"));
    for (std::size_t i = 0; i < options.args.size(); ++i)
      if (holds_nul(options.args[i])) return err(format(kHoldsNul, "argument " + std::to_string(i + 1)));
    env_ = options.env ? *options.env : current_environment();
    for (const auto& entry : env_)
      if (holds_nul(entry)) return err(format(kHoldsNul, "an environment entry"));
    path_ = QV_TRY(resolve_program(options.program, env_));

    argv_.push_back(const_cast<char*>(options.program.c_str()));
    for (const auto& a : options.args) argv_.push_back(const_cast<char*>(a.c_str()));
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);

    given_input_ = options.given_input;
    QV_TRY_VOID(set_up_stream(STDIN_FILENO, options.standard_input, stdin_write));
    QV_TRY_VOID(set_up_stream(STDOUT_FILENO, options.standard_output, stdout_read));
    QV_TRY_VOID(set_up_stream(STDERR_FILENO, options.standard_error, stderr_read));
    // Whatever else the shell holds open, close-on-exec or not (libraries do not always ask for it), stays
    // out of the child.
    QV_TRY_VOID(check(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)));

    // Every signal back to its default handling (the shell ignores SIGPIPE, for one) and nothing blocked
    // (the mask of the starting thread would otherwise be inherited).
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    QV_TRY_VOID(check(posix_spawnattr_setsigdefault(&attr_, &all)));
    QV_TRY_VOID(check(posix_spawnattr_setsigmask(&attr_, &none)));
    QV_TRY_VOID(check(posix_spawnattr_setflags(&attr_, flags)));
    return ok();
  }

  // Starts the child; posix_spawn reports a failed exec as its result. Makes no allocation, so the middle
  // process of a detached start may call it.
  int start(pid_t* pid) { return posix_spawn(pid, path_.c_str(), &actions_, &attr_, argv_.data(), envp_.data()); }

  // The caller's ends of the pipes. The child's ends close with this object, once the child has started.
  UniqueFd stdin_write, stdout_read, stderr_read;

 private:
  static Result<void> check(int rc) {
    if (rc != 0) return system_error(rc);
    return ok();
  }

  Result<void> set_up_stream(int fd, Stream stream, UniqueFd& callers_end) {
    switch (stream) {
      case Stream::Inherit:
        return ok();
      case Stream::Null:
        return check(posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null",
                                                      fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0));
      case Stream::Pipe: {
        auto pipe = QV_TRY(make_pipe());
        const bool input = fd == STDIN_FILENO;
        UniqueFd& childs_end = child_ends_[static_cast<std::size_t>(fd)];
        childs_end = std::move(input ? pipe.read : pipe.write);
        callers_end = std::move(input ? pipe.write : pipe.read);
        return check(posix_spawn_file_actions_adddup2(&actions_, childs_end.get(), fd));
      }
      case Stream::Stdout:
        if (fd != STDERR_FILENO) return err(std::string(kStdoutOnlyForErrors));
        return check(posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO));
      case Stream::Given:
        if (fd != STDIN_FILENO) return err(std::string(kGivenOnlyForInput));
        if (given_input_ < 0) return system_error(EBADF);
        return check(posix_spawn_file_actions_adddup2(&actions_, given_input_, fd));
    }
    return ok();
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  std::string path_;
  Environment env_;
  std::vector<char*> argv_, envp_;
  std::array<UniqueFd, 3> child_ends_;
  int given_input_ = -1;
};

}  // namespace

Environment current_environment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

Environment without_appimage_entries(const Environment& env) {
  std::string appdir;
  for (const auto& entry : env)
    if (name_of(entry) == "APPDIR") appdir = entry.substr(entry.find('=') + 1);

  Environment out;
  for (const auto& entry : env) {
    auto name = name_of(entry);
    bool appimage_name = false;
    for (auto n : kAppImageNames) appimage_name |= (name == n);
    if (appimage_name) continue;

    bool path_list = false;
    for (auto n : kPathLists) path_list |= (name == n);
    if (!path_list || appdir.empty() || entry.find('=') == std::string::npos) {
      out.push_back(entry);
      continue;
    }
    std::string_view value = std::string_view(entry).substr(name.size() + 1);
    std::string kept;
    while (true) {
      auto colon = value.find(':');
      auto part = value.substr(0, colon);
      if (!part.empty() && !inside(part, appdir)) {
        if (!kept.empty()) kept += ':';
        kept += part;
      }
      if (colon == std::string_view::npos) break;
      value.remove_prefix(colon + 1);
    }
    if (!kept.empty()) out.push_back(std::string(name) + "=" + kept);
  }
  return out;
}

Environment with_variables(Environment env, const std::vector<std::pair<std::string, std::string>>& variables) {
  for (const auto& [name, value] : variables) {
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

bool ExitStatus::exited() const { return WIFEXITED(raw); }
int ExitStatus::code() const { return WEXITSTATUS(raw); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) {
      // Dropping a live handle by assignment follows the same rule as the destructor.
      Child dropped(std::move(*this));
    }
    pid_ = std::exchange(other.pid_, -1);
    leads_group_ = other.leads_group_;
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  if (pid_ <= 0) return;
  (void)kill();
  (void)wait();
}

Result<ExitStatus> Child::reap_exited() {
  // The exited leader is not reaped yet, so its id still names its group and no other.
  if (leads_group_) ::kill(-pid_, SIGKILL);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return system_error(errno);
  status_ = ExitStatus{status};
  pid_ = -1;
  return *status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return std::optional<ExitStatus>(status_);
  if (pid_ <= 0) return system_error(ECHILD);
  // Look without reaping, so the group can still be ended by the leader's id.
  siginfo_t info{};
  int r;
  do {
    r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return system_error(errno);
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  return std::optional<ExitStatus>(QV_TRY(reap_exited()));
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return system_error(ECHILD);
  siginfo_t info{};
  int r;
  do {
    r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return system_error(errno);
  return reap_exited();
}

Result<void> Child::kill() {
  if (status_) return ok();
  if (pid_ <= 0) return system_error(ESRCH);
  // The process is ours and not yet reaped, so its id (and its group's) cannot have been given to another.
  if (::kill(leads_group_ ? -pid_ : pid_, SIGKILL) != 0) return system_error(errno);
  return ok();
}

Result<Spawned> spawn(const SpawnOptions& options) {
  Prepared prepared;
  QV_TRY_VOID(prepared.prepare(options));
  pid_t pid = -1;
  if (const int rc = prepared.start(&pid); rc != 0) return system_error(rc);
  return Spawned{Child(pid, options.new_session), std::move(prepared.stdin_write), std::move(prepared.stdout_read),
                 std::move(prepared.stderr_read)};
}

Result<void> spawn_detached(const SpawnOptions& options) {
  for (Stream s : {options.standard_input, options.standard_output, options.standard_error})
    if (s == Stream::Pipe) return err(std::string(kPipeForDetached));
  Prepared prepared;
  QV_TRY_VOID(prepared.prepare(options));
  auto report = QV_TRY(make_pipe());

  // A middle process starts the program and ends at once; the program is then adopted by init, and the
  // middle process is reaped here. The middle process only starts the program, reports the outcome and
  // ends, which a child of a threaded process may do.
  const pid_t middle = fork();
  if (middle < 0) return system_error(errno);
  if (middle == 0) {
    pid_t pid = -1;
    const int rc = prepared.start(&pid);
    ssize_t ignored = write(report.write.get(), &rc, sizeof rc);
    (void)ignored;
    _exit(0);
  }
  report.write.reset();
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int rc = 0;
  ssize_t n;
  do {
    n = read(report.read.get(), &rc, sizeof rc);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof rc)) return err(std::string(kStarterLost));
  if (rc != 0) return system_error(rc);
  return ok();
}

}  // namespace quorval
