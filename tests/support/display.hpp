// End-to-end fixtures: a private Xvfb display, a private D-Bus session bus, and the shell itself started on
// them with temporary XDG folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {

// An Xvfb server on a display number no other test uses.
class XvfbDisplay {
 public:
  XvfbDisplay(int width = 1920, int height = 1080);
  const std::string& name() const { return name_; }  // ":N"

 private:
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
};

// A D-Bus session bus of the test's own.
class DbusSession {
 public:
  DbusSession();
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
};

// Publishes a work area on the display as a window manager would (a panel takes the rest).
class FakeWorkArea {
 public:
  FakeWorkArea(const XvfbDisplay& display, int x, int y, int width, int height);

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The ids of the visible windows whose name matches `name_pattern` (xdotool's), on the display that `env` names.
std::vector<std::string> visible_windows(const std::map<std::string, std::string>& env,
                                         const std::string& name_pattern);

// The shell executable under test, on a display and bus of the test's own.
class ShellUnderTest {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // added to the test's environment
    std::vector<std::string> args;
    bool close_stderr = false;
    std::filesystem::path executable;  // default: the build's quorval-desktop
  };
  ShellUnderTest(const XvfbDisplay& display, const DbusSession& bus, Options options);
  ShellUnderTest(const XvfbDisplay& display, const DbusSession& bus) : ShellUnderTest(display, bus, Options{}) {}

  ChildProcess& process() { return *process_; }
  std::string stderr_text() const { return read_file(dir_ / "stderr"); }
  const TempDir& dir() const { return dir_; }
  std::map<std::string, std::string> display_env() const;

  // The X window id of the visible window titled `title`, waiting up to `limit` for it.
  std::optional<std::string> wait_for_window(const std::string& title = "Quorval",
                                             std::chrono::milliseconds limit = std::chrono::seconds(30));
  WindowGeometry geometry(const std::string& window_id);

 private:
  std::string display_;
  std::string bus_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace quorval::test
