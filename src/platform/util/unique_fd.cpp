/*
 * Makes close-on-exec pipes, waits on one descriptor with poll until a steady-clock deadline, and
 * writes a whole buffer to a descriptor. write_all blocks SIGPIPE in the calling thread around its
 * writes, so a broken pipe shows up as EPIPE, and afterwards takes back a SIGPIPE its own write
 * raised. It calls wait_until_ready only when a deadline was given and a write reports EAGAIN.
 */
#include "platform/util/unique_fd.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <climits>

#include "platform/util/system_error.hpp"

namespace quorval {

Result<Pipe> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return system_error(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<void> wait_until_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    // Rounded up, so 0.3 ms left becomes a 1 ms poll instead of an early EAGAIN.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return system_error(EAGAIN);
    pollfd watched{fd, events, 0};
    // poll takes an int timeout; longer waits are capped and the loop polls again.
    const int ready =
        ::poll(&watched, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX)));
    // A hang-up or error also counts as ready; the caller's next read or write reports it.
    if (ready > 0) return ok();
    // A timeout (0) or EINTR loops, recomputing the time left until it reaches zero.
    if (ready < 0 && errno != EINTR) return system_error(errno);
  }
}

Result<void> write_all(int fd, std::string_view bytes, std::optional<Deadline> deadline) {
  // Block SIGPIPE in this thread for the write; a signal raised by it stays pending and is taken back below,
  // so neither the process nor another thread ever sees it.
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE already pending before the write is not ours, so it is left in place.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);

  int error = 0;
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN || !deadline) {
        error = errno;
        break;
      }
      if (auto room = wait_until_ready(fd, POLLOUT, *deadline); !room) {
        error = room.error().system_code;
        break;
      }
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (error == EPIPE && !was_pending) {
    const timespec zero{0, 0};
    // The zero timeout only takes a pending signal and never blocks.
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  // The mask is restored only after our SIGPIPE is consumed, so it is never delivered.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) return system_error(error);
  return ok();
}

}  // namespace quorval
