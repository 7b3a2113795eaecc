// Fake runtimes for the supervisor's tests: small sh scripts in a temporary folder, each start of which is
// recorded, plus the checks that no process or descriptor is left behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace quorval::test {

// An executable sh script "<name>" in `dir`. Before `body` runs, the script appends its process id to
// "<name>.pids" and sets `dir` to the folder, so the body can leave files there (e.g. "$dir/out.$$").
class FakeRuntime {
 public:
  FakeRuntime(const TempDir& dir, const std::string& name, const std::string& body);

  const std::filesystem::path& path() const { return path_; }
  // The process ids of its starts so far, in order.
  std::vector<pid_t> starts() const;

 private:
  std::filesystem::path path_;
  std::filesystem::path pids_;
};

// Makes this process the reaper of its descendants' orphans, so a process that a killed fake runtime left
// running shows up among `child_processes`.
void adopt_orphans();

// Processes whose parent is this process: running ones and zombies not yet reaped.
std::vector<pid_t> child_processes();

// Reaps the ended processes this process adopted (see `adopt_orphans`), except those in `own`, which are
// its own children for somebody else to reap; answers the child processes left, running or not.
std::vector<pid_t> reap_ended_orphans(const std::vector<pid_t>& own);

// The targets of this process's open descriptors, by number ("pipe:[123]", "/tmp/x", ...).
std::vector<std::pair<int, std::string>> open_descriptors();

// Collects notice lines from any thread.
class NoticeLog {
 public:
  void add(std::string_view line);
  std::vector<std::string> lines() const;
  bool contains(std::string_view line) const;

 private:
  mutable std::mutex mutex_;  // guards lines_
  std::vector<std::string> lines_;
};

}  // namespace quorval::test
