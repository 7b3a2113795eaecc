#include "lib/ipc/commands/chosen_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/util/system_error.hpp"

namespace quorval::ipc {

bool may_not_end(mode_t type) { return !S_ISREG(type); }

Result<ChosenFile> open_chosen_file(const std::string& path, int flags, std::chrono::milliseconds wait, mode_t mode) {
  // Without O_NONBLOCK, opening a pipe would wait for its other end for as long as nobody opens it.
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
  if (!fd) return system_error(errno);
  // The type of the file that was opened, not of what the path named a moment before.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return system_error(errno);
  if (may_not_end(opened.st_mode)) return ChosenFile{std::move(fd), std::chrono::steady_clock::now() + wait};
  // A regular file is always ready; the flag is cleared so that it is read and written exactly as usual.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return system_error(errno);
  return ChosenFile{std::move(fd), std::nullopt};
}

Result<std::size_t> read_some(const ChosenFile& file, std::uint8_t* into, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(file.fd.get(), into, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !file.deadline) return system_error(errno);
    if (auto ready = wait_until_ready(file.fd.get(), POLLIN, *file.deadline); !ready) return std::move(ready).error();
  }
}

}  // namespace quorval::ipc
