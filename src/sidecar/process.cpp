/*
 * Puts a wait status into the words of the supervisor's messages and names signals 1 to 31 from a
 * fixed table. It also creates and raises the eventfd behind EndSignal. describe_exit supplies the
 * exit text for the exit decision. raise is the writing side of the descriptor that a start's
 * reader polls.
 */
#include "sidecar/process.hpp"

#include <errno.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "platform/util/fmt.hpp"
#include "platform/util/system_error.hpp"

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

}  // namespace

std::string_view signal_name(int signal) {
  // Zero, negative numbers and anything from 32 up give the empty name, so the index cast below
  // never sees a negative value.
  if (signal < 1 || signal >= static_cast<int>(kSignalNames.size())) return {};
  return kSignalNames[static_cast<std::size_t>(signal)];
}

std::string describe_exit(ExitStatus status) {
  // WEXITSTATUS yields 0 to 255, so runtime code 3 reads "exit status: 3".
  if (WIFEXITED(status.raw)) return format(kExitCode, std::to_string(WEXITSTATUS(status.raw)));
  if (WIFSIGNALED(status.raw)) {
    const int sig = WTERMSIG(status.raw);
    auto name = signal_name(sig);
    // A signal without a name gets no parenthesis, so signal 40 reads "signal: 40".
    const std::string named = name.empty() ? std::string() : " (" + std::string(name) + ")";
    return format(WCOREDUMP(status.raw) ? kKilledBySignalCore : kKilledBySignal, std::to_string(sig), named);
  }
  // Stopped or continued processes are not reported by the waits used here; say what waitpid gave.
  return format("unrecognized wait status: {}", std::to_string(status.raw));
}

Result<std::shared_ptr<EndSignal>> EndSignal::create() {
  // The counter starts at zero, so the descriptor is not readable until raise. Non-blocking keeps
  // raise from ever blocking, and close-on-exec keeps the descriptor out of spawned processes.
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return system_error(errno);
  return std::make_shared<EndSignal>(UniqueFd(fd));
}

void EndSignal::raise() {
  // The counter only grows; a full counter (never reached here) would still be readable.
  const std::uint64_t one = 1;
  // Each raise adds one to the counter; any non-zero count keeps the descriptor readable, which is
  // all the poller checks.
  ssize_t ignored = write(fd_.get(), &one, sizeof one);
  (void)ignored;
}

}  // namespace quorval::sidecar
