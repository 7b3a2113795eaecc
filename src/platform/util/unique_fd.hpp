// Owns one file descriptor and closes it when it goes; pipes made of two of them, and the one way of writing a
// whole buffer to a descriptor.
#pragma once

#include <unistd.h>

#include <cstdint>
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

// Writes all of `bytes` to `fd`, repeating after interruptions and short writes. A write to a pipe whose
// reader has gone fails with EPIPE instead of raising SIGPIPE, whatever the process's handling of SIGPIPE.
// Fails with the system's error of the write that failed.
Result<void> write_all(int fd, std::string_view bytes);
inline Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quorval
