#include "support/menu_pipe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "support/eventually.hpp"
#include "support/process.hpp"

namespace quorval::test {

MenuPipe::MenuPipe(const TempDir& dir) : path_(dir / "menu") {
  if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

std::map<std::string, std::string> MenuPipe::shell_env() const { return {{"QUORVAL_TEST_MENU_FIFO", path_.string()}}; }

bool MenuPipe::choose(const std::vector<std::string>& ids, std::chrono::milliseconds limit) {
  std::string lines;
  for (const auto& id : ids) lines += id + "\n";
  int fd = -1;
  // The shell opens the pipe again after each writer; until it has, there is no reader and the open fails.
  if (!eventually([&] { return (fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, limit))
    return false;
  bool written = write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
  close(fd);
  return written;
}

}  // namespace quorval::test
