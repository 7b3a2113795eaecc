/*
 * Writes fake runtime shell scripts that append their PID to a log file on each start, and
 * inspects processes and descriptors so tests can check what a child started, left behind or kept
 * open. child_processes and reap_ended_orphans read /proc; orphaned descendants appear there as
 * this process's children only after adopt_orphans.
 */
#include "support/fake_runtime.hpp"
#include "support/process.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quorval::test {
namespace {

// Single quotes for sh, for paths that may hold anything.
std::string sh_quote(const std::string& text) {
  // Each quote inside becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}


}  // namespace

FakeRuntime::FakeRuntime(const TempDir& dir, const std::string& name, const std::string& body)
    : pids_(dir / (name + ".pids")) {
  // The script sets dir to the temporary directory for the body's use and appends $$, the shell's
  // own PID, to the pids file before the body runs.
  const std::string script = "#!/bin/sh\ndir=" + sh_quote(dir.path().string()) + "\necho $$ >> " +
                             sh_quote(pids_.string()) + "\n" + body + "\n";
  path_ = dir.write(name, script, true);
}

std::vector<pid_t> FakeRuntime::starts() const {
  std::vector<pid_t> pids;
  // One PID per line, one line per start, in start order; reading stops at the first text that is
  // not a number.
  std::istringstream in(read_file(pids_));
  pid_t pid;
  while (in >> pid) pids.push_back(pid);
  return pids;
}

// As a subreaper, this process becomes the parent of orphaned descendants, so they appear in
// child_processes and can be waited for.
void adopt_orphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  const pid_t self = getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // "pid (comm) state ppid ...": the command may hold anything, so read after its last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state;
    pid_t ppid = 0;
    // The state field follows the command, then ppid; a stat that fails to parse is skipped.
    if (rest >> state >> ppid && ppid == self) children.push_back(std::stoi(name));
  }
  return children;
}

std::vector<pid_t> reap_ended_orphans(const std::vector<pid_t>& own) {
  // Ended children not in own are reaped without blocking; own ones are left for the code that
  // waits for them, so they stay listed.
  for (pid_t pid : child_processes())
    if (!process_alive(pid) && std::find(own.begin(), own.end(), pid) == own.end()) waitpid(pid, nullptr, WNOHANG);
  return child_processes();
}

std::vector<std::pair<int, std::string>> open_descriptors() {
  std::vector<std::pair<int, std::string>> fds;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    // A link that cannot be read is kept with an empty target.
    auto target = std::filesystem::read_symlink(entry.path(), link_ec);
    fds.emplace_back(std::stoi(entry.path().filename().string()), target.string());
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

void NoticeLog::add(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> NoticeLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool NoticeLog::contains(std::string_view line) const {
  std::lock_guard lock(mutex_);
  // Matches whole lines only.
  return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

}  // namespace quorval::test
