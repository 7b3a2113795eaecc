// Owns one file descriptor and closes it when it goes; pipes made of two of them, the one way of writing a
// whole buffer to a descriptor, and the one way of waiting for a descriptor until a deadline.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/util/result.hpp"

namespace quorval {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Linux frees the descriptor even when close reports EINTR: never retry.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Closes now and gives close's result, for callers that must know (a close can report a failed write-back).
  int close_now() {
    int r = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return r;
  }

 private:
  int fd_ = -1;
};

// Both ends of a pipe, each close-on-exec, so no child inherits them unless it is given one explicitly.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A new pipe. Fails with the system's error (e.g. too many open files).
Result<Pipe> make_pipe();

// The time after which a wait for a descriptor gives up.
using Deadline = std::chrono::steady_clock::time_point;

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), reports a hang-up or an error (which the next read
// or write then gives), or `deadline` has passed. Fails with EAGAIN at the deadline, the descriptor having
// nothing to give or no room then, and with poll's error otherwise.
Result<void> wait_until_ready(int fd, short events, Deadline deadline);

// Writes all of `bytes` to `fd`, repeating after interruptions and short writes. A write to a pipe whose
// reader has gone fails with EPIPE instead of raising SIGPIPE, whatever the process's handling of SIGPIPE.
// With a `deadline`, a non-blocking descriptor that has no room is waited for until then (EAGAIN after it).
// Fails with the system's error of the write that failed.
Result<void> write_all(int fd, std::string_view bytes, std::optional<Deadline> deadline = std::nullopt);
inline Result<void> write_all(int fd, std::span<const std::uint8_t> bytes,
                              std::optional<Deadline> deadline = std::nullopt) {
  return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), deadline);
}

}  // namespace quorval
