// End-to-end fixtures: a private display (Xvfb, or a headless Wayland compositor), a private D-Bus session bus,
// and the shell itself started on them with temporary XDG folders.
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

// The display server that a test's windows appear on.
enum class DisplayServer {
  X11,      // Xvfb
  Wayland,  // weston, Wayland's reference compositor, on its headless back end
};

// A display of the test's own: an Xvfb server on a display number no other test uses, or a headless weston whose
// socket lies in a runtime folder of its own (mode 0700, as Wayland's library asks of that folder).
class VirtualDisplay {
 public:
  VirtualDisplay(int width = 1920, int height = 1080, DisplayServer server = DisplayServer::X11);

  // ":N" for an X server; the socket's whole path for a compositor.
  const std::string& name() const { return name_; }
  // The test's environment made to lead a client to this display and to no other: DISPLAY and GDK's X11 back end,
  // or WAYLAND_DISPLAY and GDK's Wayland back end without DISPLAY, so that no client falls back to another
  // display unnoticed.
  std::map<std::string, std::string> environment() const;
  // What the compositor logged so far, the requests of its clients among it; empty for an X server.
  std::string log() const;

 private:
  void start_compositor(int width, int height);

  DisplayServer server_;
  TempDir dir_;
  std::string name_;
  std::unique_ptr<ChildProcess> server_process_;
};

// Most tests show their windows on an X server.
using XvfbDisplay = VirtualDisplay;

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
  ShellUnderTest(const VirtualDisplay& display, const DbusSession& bus, Options options);
  ShellUnderTest(const VirtualDisplay& display, const DbusSession& bus) : ShellUnderTest(display, bus, Options{}) {}

  ChildProcess& process() { return *process_; }
  std::string stderr_text() const { return read_file(dir_ / "stderr"); }
  const TempDir& dir() const { return dir_; }
  std::map<std::string, std::string> display_env() const;

  // The X window id of the visible window titled `title`, waiting up to `limit` for it.
  std::optional<std::string> wait_for_window(const std::string& title = "Quorval",
                                             std::chrono::milliseconds limit = std::chrono::seconds(30));
  WindowGeometry geometry(const std::string& window_id);

 private:
  std::map<std::string, std::string> display_env_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace quorval::test
