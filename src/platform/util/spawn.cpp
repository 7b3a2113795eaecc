#include "platform/util/spawn.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

extern char** environ;

namespace quorval {
namespace {

// Variables that hold colon-separated path lists an AppImage's runtime may have prefixed with its own folder.
constexpr std::string_view kPathLists[] = {
    "PATH", "LD_LIBRARY_PATH", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "GSETTINGS_SCHEMA_DIR", "GIO_MODULE_DIR",
    "GTK_PATH", "GTK_EXE_PREFIX", "GTK_DATA_PREFIX", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR",
    "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_PATH", "PYTHONPATH", "PYTHONHOME",
    "PERLLIB", "QT_PLUGIN_PATH"};
constexpr std::string_view kAppImageNames[] = {"APPIMAGE", "APPDIR", "ARGV0", "OWD"};

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool inside(std::string_view path, std::string_view dir) {
  if (dir.empty() || path.substr(0, dir.size()) != dir) return false;
  return path.size() == dir.size() || path[dir.size()] == '/' || dir.back() == '/';
}

void write_errno(int fd, int error) {
  ssize_t ignored = write(fd, &error, sizeof error);
  (void)ignored;
}

}  // namespace

Environment current_environment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

Environment without_appimage_entries(const Environment& env) {
  std::string appdir;
  for (const auto& entry : env)
    if (name_of(entry) == "APPDIR") appdir = entry.substr(entry.find('=') + 1);

  Environment out;
  for (const auto& entry : env) {
    auto name = name_of(entry);
    bool appimage_name = false;
    for (auto n : kAppImageNames) appimage_name |= (name == n);
    if (appimage_name) continue;

    bool path_list = false;
    for (auto n : kPathLists) path_list |= (name == n);
    if (!path_list || appdir.empty() || entry.find('=') == std::string::npos) {
      out.push_back(entry);
      continue;
    }
    std::string_view value = std::string_view(entry).substr(name.size() + 1);
    std::string kept;
    while (true) {
      auto colon = value.find(':');
      auto part = value.substr(0, colon);
      if (!part.empty() && !inside(part, appdir)) {
        if (!kept.empty()) kept += ':';
        kept += part;
      }
      if (colon == std::string_view::npos) break;
      value.remove_prefix(colon + 1);
    }
    if (!kept.empty()) out.push_back(std::string(name) + "=" + kept);
  }
  return out;
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args, const Environment& env) {
  // Everything the children need is prepared before fork: after it only async-signal-safe calls are made.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  std::string path_value = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& e : env) {
    envp.push_back(const_cast<char*>(e.c_str()));
    if (name_of(e) == "PATH") path_value = e.substr(5);
  }
  envp.push_back(nullptr);
  // Candidate paths for a bare program name, in PATH order.
  std::vector<std::string> candidates;
  if (program.find('/') != std::string::npos) {
    candidates.push_back(program);
  } else {
    std::string_view rest = path_value;
    while (true) {
      auto colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return err(strerror(errno));

  pid_t middle = fork();
  if (middle < 0) {
    int e = errno;
    close(report[0]);
    close(report[1]);
    return err(strerror(e));
  }
  if (middle == 0) {
    // The middle child starts a new session and the grandchild, then exits at once so the caller can reap it
    // and the grandchild is adopted by init.
    close(report[0]);
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) {
      write_errno(report[1], errno);
      _exit(127);
    }
    if (grandchild == 0) {
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != report[1]) close(fd);
      int last = ENOENT;
      for (const auto& c : candidates) {
        execve(c.c_str(), argv.data(), envp.data());
        if (errno != ENOENT || last == ENOENT) last = errno;
      }
      write_errno(report[1], last);
      _exit(127);
    }
    _exit(0);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The write end closes on a successful exec (close-on-exec) or when the grandchild exits after failing.
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) return err(strerror(child_errno));
  return ok();
}

}  // namespace quorval
