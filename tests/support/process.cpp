/*
 * Starts test children with posix_spawnp, each in a process group of its own whose id is its pid,
 * with the environment given whole and standard output or error sent to files. ChildProcess keeps
 * the first wait status it reaps, so later waits and kill_now do not act on a pid already reaped.
 * Its destructor kills the whole group and reaps it, along with the grandchildren that the
 * subreaper setting hands to the test process. run_command builds on it with a temporary file for
 * the output, and the /proc helpers read the process tree that tests check.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/eventually.hpp"

extern char** environ;

namespace quorval::test {
namespace {

// Gives KEY=VALUE texts in the map's key order, the form posix_spawn takes for an environment.
std::vector<std::string> flatten(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The pointers aim into the strings of `texts`, so that vector must stay alive and unchanged until
// the spawn call. The closing null ends the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Processes a child leaves behind (the shell's web processes when the shell is killed) are adopted by the test
// process rather than by init, so the test reaps them and none is left as a zombie.
const bool kSubreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;

}  // namespace

// Splits each entry at its first '=', so "A=b=c" gives key A and value "b=c". An entry without '='
// is skipped, and a name seen twice keeps its last value.
std::map<std::string, std::string> inherited_environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdout_file)
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A closed descriptor 2 wins over stderr_file when both are set.
  if (options.close_stderr) {
    posix_spawn_file_actions_addclose(&actions, 2);
  } else if (options.stderr_file) {
    posix_spawn_file_actions_addopen(&actions, 2, options.stderr_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a test can end the child and everything it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group id 0 makes the child's group id equal to its pid, which is what lets the destructor
  // reach the whole group as -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  // args and env are named locals because argp and envp point into them until posix_spawnp
  // returns.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = flatten(options.env);
  auto argp = pointers(args);
  auto envp = pointers(env);
  // posix_spawnp looks the name up on PATH and reports failure in its return value, not in errno,
  // which is why strerror takes rc.
  int rc = posix_spawnp(&pid_, argv.at(0).c_str(), &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
}

ChildProcess::~ChildProcess() {
  // A pid that is not positive names no child, and kill with 0 or a negative value would reach
  // other processes, so nothing is done.
  if (pid_ <= 0) return;
  // The child and everything it started share its process group: end them all and reap them.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  // A cached status means the child was already reaped. Otherwise it is also killed by pid and
  // waited for, and the wait is retried when a signal interrupts it.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  (void)kSubreaper;
  // waitpid on -pid_ takes any child still in the group, including adopted grandchildren. Each
  // pass reaps one that has ended, and ECHILD means none is left. The polling stops after three
  // seconds at most.
  eventually([&] { return waitpid(-pid_, &status, WNOHANG) < 0 && errno == ECHILD; }, std::chrono::seconds(3));
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (status_) return status_;
  eventually(
      [&] {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        // Any other result, 0 while the child runs or -1 on error, leaves status_ empty, so the
        // poll goes on until `limit`.
        if (r == pid_) status_ = status;
        return status_.has_value();
      },
      limit);
  return status_;
}

void ChildProcess::kill_now(int signal) {
  // Signals only until a status has been reaped, since after that the pid may already belong to
  // another process.
  if (!status_) ::kill(pid_, signal);
}

bool ChildProcess::running() { return !wait_for(std::chrono::milliseconds(0)).has_value(); }

CommandResult run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          std::chrono::milliseconds limit) {
  // mkstemp fills in the Xs and creates the file. It is closed at once because the child opens it
  // again by name, with truncation.
  char path[] = "/tmp/quorval-cmd.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  CommandResult result;
  {
    ChildOptions options{.env = env, .stdout_file = std::filesystem::path(path)};
    ChildProcess child(argv, options);
    auto status = child.wait_for(limit);
    // exit_code stays -1 when the command ran past `limit` or was ended by a signal. An exit
    // status of 3 gives 3.
    if (status && WIFEXITED(*status)) result.exit_code = WEXITSTATUS(*status);
  }
  result.output = read_file(path);
  unlink(path);
  return result;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened gives an empty string, which the /proc readers below take to mean
  // the process is gone.
  s << in.rdbuf();
  return s.str();
}

std::vector<pid_t> child_pids(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ec;
  // Each thread lists the children it started in its own children file, so every task entry is
  // read. When the process does not exist, the error code is set and the loop does not run.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
    std::istringstream in(read_file(task.path() / "children"));
    pid_t child;
    while (in >> child) children.push_back(child);
  }
  return children;
}

std::string process_name(pid_t pid) {
  std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

bool process_alive(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold ')', so the last one is taken, and the state letter
  // sits two characters after it. For "123 (sh) S 1" that is index 9, 'S'. An empty or too short
  // text counts as not alive.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace quorval::test
