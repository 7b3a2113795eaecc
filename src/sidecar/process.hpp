// The runtime's child process as the supervisor sees it: how its end is put into words, and the signal that
// tells a start's stdout reader that its start is over. Starting and reaping the process is the shared
// process layer's (platform/util/spawn.hpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/util/result.hpp"
#include "platform/util/spawn.hpp"
#include "platform/util/unique_fd.hpp"

namespace quorval::sidecar {

// The Linux name of signals 1 to 31 ("SIGKILL" for 9), else empty.
std::string_view signal_name(int signal);

// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string describe_exit(ExitStatus status);

// Raised once by one thread, waited for by another beside a descriptor with poll(): once raised, `fd()`
// stays readable. A start's stdout reader waits on it, so it ends as soon as its start is over, whatever
// still holds the start's output open (a child the runtime left behind, say).
class EndSignal {
 public:
  static Result<std::shared_ptr<EndSignal>> create();
  explicit EndSignal(UniqueFd fd) : fd_(std::move(fd)) {}

  void raise();
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;  // an eventfd
};

}  // namespace quorval::sidecar
