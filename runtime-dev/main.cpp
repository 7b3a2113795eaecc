// The development runtime: a stand-in for the real quorval-runtime that honours its process contract with
// the shell and nothing more. It holds its data folder's lock, listens on 127.0.0.1, announces its port and
// a fresh token on standard output, accepts and closes connections, and stops when its standard input ends.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/util/fmt.hpp"
#include "platform/util/json.hpp"

namespace {

using quorval::format;

// The exit code that tells the shell another instance holds the data folder.
constexpr int kDataDirInUseCode = 3;
constexpr int kUsageCode = 2;
constexpr int kFailureCode = 1;

constexpr std::string_view kUsage = "usage: quorval-runtime serve [--port PORT]";
constexpr std::string_view kInUse = "quorval-runtime: data directory {} is in use by another quorval-runtime (PID {})";
constexpr std::string_view kUpdatedNote = "quorval-runtime: a new release was installed; stopping when asked";
constexpr std::string_view kFailure = "quorval-runtime: {}: {}";
constexpr std::string_view kLockFileName = "runtime.lock";
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kMaxControlLine = 4096;

void say(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

int fail(std::string_view what, int error) {
  say(format(kFailure, what, std::string(strerror(error))));
  return kFailureCode;
}

// QUORVAL_DATA_DIR, else $XDG_DATA_HOME/quorval, else ~/.local/share/quorval.
std::filesystem::path data_folder() {
  if (const char* dir = getenv("QUORVAL_DATA_DIR"); dir && *dir) return dir;
  if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "quorval";
  const char* home = getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / ".local" / "share" / "quorval";
}

std::optional<std::string> random_token() {
  unsigned char bytes[kTokenBytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xF]);
  }
  return token;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Reacts to one line of the control channel.
void handle_control_line(std::string_view line) {
  try {
    auto json = quorval::Json::parse(line);
    if (json.is_object() && json.value("event", "") == "updated") say(kUpdatedNote);
  } catch (const std::exception&) {
    // Anything else on the control channel is not for this runtime.
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);

  std::uint16_t port = 0;
  if (argc < 2 || std::string_view(argv[1]) != "serve") {
    say(kUsage);
    return kUsageCode;
  }
  for (int i = 2; i < argc; ++i) {
    std::optional<std::uint16_t> parsed;
    if (std::string_view(argv[i]) == "--port" && i + 1 < argc) parsed = parse_port(argv[++i]);
    if (!parsed) {
      say(kUsage);
      return kUsageCode;
    }
    port = *parsed;
  }

  // The data folder is this instance's alone while it runs: the lock file holds the owner's process id and
  // an exclusive lock that the system releases when the owner ends.
  const auto folder = data_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(folder.string(), ec.value());
  const auto lock_path = folder / std::string(kLockFileName);
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(lock_path.string(), errno);
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(lock_path.string(), errno);
    char pid_text[32] = {};
    ssize_t n = pread(lock_fd, pid_text, sizeof pid_text - 1, 0);
    std::string other = n > 0 ? std::string(pid_text, static_cast<std::size_t>(n)) : std::string("unknown");
    while (!other.empty() && (other.back() == '\n' || other.back() == ' ')) other.pop_back();
    say(format(kInUse, folder.string(), other));
    return kDataDirInUseCode;
  }
  const std::string own_pid = std::to_string(getpid()) + "\n";
  if (ftruncate(lock_fd, 0) != 0 || pwrite(lock_fd, own_pid.data(), own_pid.size(), 0) < 0) {
    return fail(lock_path.string(), errno);
  }

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return fail("socket", errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail("bind", errno);
  if (listen(listener, 64) != 0) return fail("listen", errno);
  socklen_t length = sizeof address;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail("getsockname", errno);

  auto token = random_token();
  if (!token) return fail("getrandom", errno);
  quorval::Json ready = {{"event", "ready"}, {"port", ntohs(address.sin_port)}, {"token", *token}};
  std::printf("%s\n", ready.dump().c_str());
  std::fflush(stdout);

  // One loop over the control channel and the listener; end of input ends it.
  std::string control;
  bool skipping = false;
  while (true) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail("poll", errno);
    }
    if (fds[1].revents & POLLIN) {
      int connection;
      while ((connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) close(connection);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[1024];
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // end of input: the shell asks this runtime to stop
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') {
          if (!skipping) handle_control_line(control);
          control.clear();
          skipping = false;
        } else if (control.size() < kMaxControlLine) {
          control.push_back(buffer[i]);
        } else {
          skipping = true;
        }
      }
    }
  }
  close(listener);
  close(lock_fd);
  return 0;
}
