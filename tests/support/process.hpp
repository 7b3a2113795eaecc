// Child processes for tests: started without a shell, their output kept in files, always ended and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorval::test {

struct ChildOptions {
  std::map<std::string, std::string> env;  // the whole environment of the child
  std::optional<std::filesystem::path> stdout_file;
  std::optional<std::filesystem::path> stderr_file;
  bool close_stderr = false;  // start the child with descriptor 2 closed
};

// The test process's environment as a map, to start from.
std::map<std::string, std::string> inherited_environment();

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options);
  ~ChildProcess();  // SIGKILL and reap when still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to `limit` for the process to end; its wait status, or nothing when it is still running.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  void kill_now(int signal);
  bool running();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output
};

// Runs a command to its end (at most `limit`) and gives its exit code and standard output.
CommandResult run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

std::string read_file(const std::filesystem::path& path);

// The direct children of a process, from /proc.
std::vector<pid_t> child_pids(pid_t parent);
// The name (comm) of a process, empty when it is gone.
std::string process_name(pid_t pid);
// True while the process exists and is not a zombie.
bool process_alive(pid_t pid);

}  // namespace quorval::test
