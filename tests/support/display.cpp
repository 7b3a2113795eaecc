/*
 * Starts the private servers that end-to-end tests run against and launches the shell on them.
 * VirtualDisplay brings up Xvfb or weston and sets name_, which environment() turns into the
 * variables that lead a client to that display. DbusSession starts a session bus whose address
 * ShellUnderTest adds to that display environment. ShellUnderTest starts the shell with its own
 * XDG folders and finds and measures its windows with xdotool and xwininfo. Each constructor waits
 * with eventually() until its server answers, and throws or keeps trying when it does not.
 */
#include "support/display.hpp"

#include <unistd.h>

#include <random>
#include <sstream>
#include <cstdlib>
#include <stdexcept>

#include "support/eventually.hpp"

namespace quorval::test {
namespace {

// Only asks whether the path exists, not whether it can be read or opened.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

VirtualDisplay::VirtualDisplay(int width, int height, DisplayServer server) : server_(server) {
  if (server == DisplayServer::Wayland) {
    start_compositor(width, height);
    return;
  }
  // Parallel tests each take a display number of their own; a taken one makes Xvfb fail and we move on.
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 20; ++attempt) {
    // random() % 5000 lies in 0..4999, so the number runs from 200 to 5199; a draw of 1234 gives
    // ":1234", the lock "/tmp/.X1234-lock" and the socket "/tmp/.X11-unix/X1234".
    int number = 200 + static_cast<int>(random() % 5000);
    std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    // A lock file means a server already holds that number, so this attempt is skipped without
    // starting anything.
    if (exists(lock)) continue;
    // Set before the wait, because environment(), which the probe below runs xdpyinfo with, reads
    // name_.
    name_ = ":" + std::to_string(number);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    ChildOptions options{.env = inherited_environment(), .stdout_file = "/dev/null", .stderr_file = "/dev/null"};
    server_process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", name_, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, options);
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    // The condition is also true when Xvfb has already exited, for example because another test
    // took the number meanwhile, so a failed start ends the wait at once instead of after 15
    // seconds.
    bool up = eventually(
        [&] {
          if (!server_process_->running()) return true;
          return exists(socket) && run_command({"xdpyinfo"}, environment(), std::chrono::seconds(5)).exit_code == 0;
        },
        std::chrono::seconds(15));
    // The display counts only when the probe succeeded and the server is still running; an exited
    // server makes up true as well.
    if (up && server_process_->running()) return;
    // Drops the failed server before the next number is tried, so server_process_ holds only a
    // display that answered.
    server_process_.reset();
  }
  throw std::runtime_error("could not start Xvfb");
}

void VirtualDisplay::start_compositor(int width, int height) {
  // The socket's folder is this display's alone, so its name cannot meet another test's or a desktop's.
  std::filesystem::path runtime = dir_ / "runtime";
  std::filesystem::create_directories(runtime);
  // owner_all replaces the folder's mode with 0700.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::string socket = "wayland-test";
  // WAYLAND_DISPLAY may hold an absolute path, which is why name_ keeps the whole socket path
  // rather than the bare socket name.
  name_ = (runtime / socket).string();
  auto env = inherited_environment();
  env["XDG_RUNTIME_DIR"] = runtime.string();
  // The compositor must not see a desktop's display and run nested on it instead of on its
  // headless back end.
  env.erase("WAYLAND_DISPLAY");
  env.erase("DISPLAY");
  // The pixman renderer draws the output in memory (the headless back end draws nothing by default), so that what
  // a window shows can be looked at. The debug extension lets the compositor's log name every request of its
  // clients. No idle time: the output never blanks while a slow test waits.
  ChildOptions options{.env = env, .stdout_file = dir_ / "weston.out", .stderr_file = dir_ / "weston.out"};
  server_process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"weston", "--backend=headless-backend.so", "--use-pixman",
                               "--width=" + std::to_string(width), "--height=" + std::to_string(height),
                               "--socket=" + socket, "--no-config", "--idle-time=0", "--debug",
                               "--logger-scopes=log,proto", "--log=" + (dir_ / "weston.log").string()},
      options);
  // Ready as soon as the socket file appears; the process check ends the wait early when weston
  // exits first.
  bool up = eventually([&] { return !server_process_->running() || exists(name_); }, std::chrono::seconds(15));
  // The thrown message carries both weston's output and its log, because an early failure may be
  // reported in either.
  if (!up || !server_process_->running())
    throw std::runtime_error("could not start weston: " + read_file(dir_ / "weston.out") + log());
}

std::map<std::string, std::string> VirtualDisplay::environment() const {
  auto env = inherited_environment();
  if (server_ == DisplayServer::Wayland) {
    // A whole path needs no XDG_RUNTIME_DIR of the client's to find the socket.
    env["WAYLAND_DISPLAY"] = name_;
    env.erase("DISPLAY");
    // GDK_BACKEND is set in both cases so that GTK does not pick the other display server on its
    // own.
    env["GDK_BACKEND"] = "wayland";
  } else {
    env["DISPLAY"] = name_;
    env.erase("WAYLAND_DISPLAY");
    env["GDK_BACKEND"] = "x11";
  }
  return env;
}

std::string VirtualDisplay::log() const {
  // The X server's output goes to /dev/null, so only the compositor has a log to read.
  return server_ == DisplayServer::Wayland ? read_file(dir_ / "weston.log") : std::string();
}

DbusSession::DbusSession() {
  address_ = "unix:path=" + (dir_ / "bus").string();
  ChildOptions options{.env = inherited_environment(), .stdout_file = "/dev/null", .stderr_file = dir_ / "dbus.log"};
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, options);
  // The socket file existing is taken as the bus being up; it is created when the daemon listens
  // on the address.
  if (!eventually([&] { return exists((dir_ / "bus").string()); }, std::chrono::seconds(10)))
    throw std::runtime_error("could not start dbus-daemon");
  // Services the bus starts (the accessibility bus among them) would otherwise put their sockets in one folder
  // shared by every test running at the same time.
  std::filesystem::create_directories(dir_ / "runtime");
  std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  auto env = inherited_environment();
  env["DBUS_SESSION_BUS_ADDRESS"] = address_;
  // The tool must reach the private bus, hence the environment with DBUS_SESSION_BUS_ADDRESS;
  // without it the setting would go to whatever session bus the test inherited.
  run_command({"dbus-update-activation-environment", "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string()}, env);
}

FakeWorkArea::FakeWorkArea(const XvfbDisplay& display, int x, int y, int width, int height) {
  std::string script = std::string(QUORVAL_SOURCE_DIR) + "/tests/support/fake_workarea.py";
  // The helper runs against the display's environment so it publishes on that display and no
  // other.
  ChildOptions options{.env = display.environment(), .stdout_file = dir_ / "out", .stderr_file = dir_ / "err"};
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", script, std::to_string(x), std::to_string(y), std::to_string(width),
                               std::to_string(height)},
      options);
  // The helper prints "ready" once the work area is published; its stdout file is reread on every
  // poll.
  if (!eventually([&] { return read_file(dir_ / "out").find("ready") != std::string::npos; }, std::chrono::seconds(10)))
    throw std::runtime_error("fake work area did not start: " + read_file(dir_ / "err"));
}

ShellUnderTest::ShellUnderTest(const VirtualDisplay& display, const DbusSession& bus, Options options)
    : display_env_(display.environment()) {
  // Kept in display_env_ so that the xdotool and xwininfo calls below reach the same display and
  // bus as the shell.
  display_env_["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  auto env = display_env();
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    std::filesystem::create_directories(dir_ / name);
    env[name] = (dir_ / name).string();
  }
  std::filesystem::create_directories(dir_ / "runtime");
  std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  env["XDG_RUNTIME_DIR"] = (dir_ / "runtime").string();
  // Entries from options.env come last, so a test can override any of the XDG folders or display
  // variables set above.
  for (auto& [k, v] : options.env) env[k] = v;
  std::filesystem::path exe = options.executable.empty()
                                  ? std::filesystem::path(QUORVAL_BINARY_DIR) / "quorval-desktop"
                                  : options.executable;
  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  ChildOptions spawn{.env = env, .stdout_file = dir_ / "stdout", .stderr_file = dir_ / "stderr",
                     .close_stderr = options.close_stderr};
  process_ = std::make_unique<ChildProcess>(argv, spawn);
}

std::vector<std::string> visible_windows(const std::map<std::string, std::string>& env,
                                         const std::string& name_pattern) {
  // The exit code is ignored: a search that finds nothing prints nothing and yields an empty list.
  auto r = run_command({"xdotool", "search", "--onlyvisible", "--name", name_pattern}, env);
  std::vector<std::string> ids;
  std::istringstream lines(r.output);
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

std::map<std::string, std::string> ShellUnderTest::display_env() const { return display_env_; }

std::optional<std::string> ShellUnderTest::wait_for_window(const std::string& title, std::chrono::milliseconds limit) {
  std::string id;
  eventually(
      [&] {
        // The title is anchored at both ends, so only a window whose whole name matches counts,
        // and not one that merely contains it.
        auto r = run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, display_env(),
                             std::chrono::seconds(5));
        // When several windows match, the first id xdotool prints is taken.
        if (r.exit_code == 0 && !r.output.empty()) id = r.output.substr(0, r.output.find('\n'));
        // Also stops when the shell exits, since its window can no longer appear.
        return !id.empty() || !process_->running();
      },
      limit);
  if (id.empty()) return std::nullopt;
  return id;
}

WindowGeometry ShellUnderTest::geometry(const std::string& window_id) {
  auto r = run_command({"xwininfo", "-id", window_id}, display_env());
  auto field = [&](const std::string& name) {
    auto at = r.output.find(name + ":");
    // atoi skips the spaces after the colon, so "  Width: 800" gives 800; a field missing from the
    // output gives -99999, which no real geometry reaches.
    return at == std::string::npos ? -99999 : std::atoi(r.output.c_str() + at + name.size() + 1);
  };
  return WindowGeometry{field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

}  // namespace quorval::test
