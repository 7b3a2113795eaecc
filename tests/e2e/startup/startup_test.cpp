// The real executable in a real window under Xvfb: where window "main" appears, and that start-up does not
// depend on the command line or on standard error being open. And the same start-up under a Wayland compositor.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <sstream>

#include "platform/util/json.hpp"
#include "support/display.hpp"
#include "support/driven_shell.hpp"
#include "support/eventually.hpp"

namespace quorval::test {
namespace {

struct PlacementCase {
  int screen_width, screen_height;
  int scale;
  std::optional<WindowGeometry> work_area;  // published by a fake window manager
  WindowGeometry expected;                   // physical pixels
  std::pair<int, int> minimum;               // the smallest size the user may give it, physical pixels
};

void PrintTo(const PlacementCase& c, std::ostream* out) {
  *out << c.screen_width << "x" << c.screen_height << " at scale " << c.scale;
}

class MainWindowPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(MainWindowPlacement, is_shown_undecorated_at_its_place_on_the_work_area) {
  const PlacementCase& c = GetParam();
  XvfbDisplay display(c.screen_width, c.screen_height);
  DbusSession bus;
  std::unique_ptr<FakeWorkArea> panel;
  if (c.work_area)
    panel = std::make_unique<FakeWorkArea>(display, c.work_area->x, c.work_area->y, c.work_area->width, c.work_area->height);
  ShellUnderTest::Options options;
  options.env["GDK_SCALE"] = std::to_string(c.scale);
  options.env["QUORVAL_RUNTIME_BIN"] = "/bin/true";
  ShellUnderTest shell(display, bus, options);

  auto window = shell.wait_for_window();
  ASSERT_TRUE(window) << shell.stderr_text();
  WindowGeometry g = shell.geometry(*window);
  EXPECT_EQ(g.width, c.expected.width);
  EXPECT_EQ(g.height, c.expected.height);
  EXPECT_EQ(g.x, c.expected.x);
  EXPECT_EQ(g.y, c.expected.y);
  // No native frame: the window manager's decoration hints ask for none.
  auto hints = run_command({"xprop", "-id", *window, "_MOTIF_WM_HINTS"}, shell.display_env());
  EXPECT_NE(hints.output.find("0x2, 0x0, 0x0"), std::string::npos) << hints.output;
  // The minimum holds for what the user does afterwards, within the work area.
  auto size_hints = run_command({"xprop", "-id", *window, "WM_NORMAL_HINTS"}, shell.display_env());
  EXPECT_NE(size_hints.output.find("program specified minimum size: " + std::to_string(c.minimum.first) + " by " +
                                   std::to_string(c.minimum.second)),
            std::string::npos)
      << size_hints.output;
}

INSTANTIATE_TEST_SUITE_P(
    Screens, MainWindowPlacement,
    ::testing::Values(PlacementCase{1920, 1080, 1, std::nullopt, {160, 40, 1600, 1000}, {1100, 680}},
                      PlacementCase{1280, 720, 1, std::nullopt, {38, 20, 1203, 680}, {1100, 680}},
                      PlacementCase{3840, 2160, 2, std::nullopt, {320, 80, 3200, 2000}, {2200, 1360}},
                      PlacementCase{1920, 1080, 1, WindowGeometry{0, 32, 1920, 1048}, {160, 63, 1600, 985}, {1100, 680}},
                      // Smaller than the minimum: the window fills the work area exactly.
                      PlacementCase{1024, 600, 1, std::nullopt, {0, 0, 1024, 600}, {1024, 600}},
                      PlacementCase{1280, 700, 1, WindowGeometry{0, 40, 1280, 660}, {38, 40, 1203, 660}, {1100, 660}}),
    [](const ::testing::TestParamInfo<PlacementCase>& param_info) {
      const PlacementCase& c = param_info.param;
      return std::to_string(c.screen_width) + "x" + std::to_string(c.screen_height) + "_scale" +
             std::to_string(c.scale) + (c.work_area ? "_with_panel" : "");
    });

TEST(StartUp, main_window_is_mapped_once_and_already_placed) {
  XvfbDisplay display;
  DbusSession bus;
  TempDir dir;
  auto env = inherited_environment();
  env["DISPLAY"] = display.name();
  ChildOptions watch_options{.env = env, .stdout_file = dir / "events", .stderr_file = dir / "watch.err"};
  ChildProcess watcher({"/usr/bin/python3", std::string(QUORVAL_SOURCE_DIR) + "/tests/support/x_watch.py"}, watch_options);
  ASSERT_TRUE(eventually([&] { return read_file(dir / "events").find("ready") != std::string::npos; },
                         std::chrono::seconds(10)));

  ShellUnderTest::Options options;
  options.env["QUORVAL_RUNTIME_BIN"] = "/bin/true";
  ShellUnderTest shell(display, bus, options);
  auto window = shell.wait_for_window();
  ASSERT_TRUE(window);
  std::string id = std::to_string(std::stoul(*window));

  // Replay the events of the window: its geometry whenever it was mapped.
  ASSERT_TRUE(eventually([&] { return read_file(dir / "events").find("map " + id) != std::string::npos; },
                         std::chrono::seconds(5)));
  std::istringstream events(read_file(dir / "events"));
  std::string kind, event_id;
  WindowGeometry current;
  std::vector<WindowGeometry> mapped_at;
  while (events >> kind) {
    if (kind == "ready") continue;
    events >> event_id;
    if (kind == "map") {
      if (event_id == id) mapped_at.push_back(current);
      continue;
    }
    WindowGeometry g;
    events >> g.x >> g.y >> g.width >> g.height;
    if (event_id == id) current = g;
  }
  ASSERT_EQ(mapped_at.size(), 1u);
  EXPECT_EQ(mapped_at[0].x, 160);
  EXPECT_EQ(mapped_at[0].y, 40);
  EXPECT_EQ(mapped_at[0].width, 1600);
  EXPECT_EQ(mapped_at[0].height, 1000);
}

TEST(StartUp, starts_with_standard_error_closed_and_with_arguments) {
  XvfbDisplay display;
  DbusSession bus;
  ShellUnderTest::Options options;
  options.close_stderr = true;
  options.args = {"--no-such-option", "serve", "--display=:0"};
  options.env["QUORVAL_RUNTIME_BIN"] = "/bin/true";
  ShellUnderTest shell(display, bus, options);
  auto window = shell.wait_for_window();
  ASSERT_TRUE(window);
  WindowGeometry g = shell.geometry(*window);
  EXPECT_EQ(g.width, 1600);
  EXPECT_EQ(g.height, 1000);
}

TEST(StartUp, window_carries_the_class_the_desktop_entry_names) {
  // The desktop matches the window to its entry (and so to its name and icon) through this class.
  std::string entry = read_file(QUORVAL_DESKTOP_ENTRY);
  const std::string key = "\nStartupWMClass=";
  auto at = entry.find(key);
  ASSERT_NE(at, std::string::npos) << entry;
  std::string wm_class = entry.substr(at + key.size(), entry.find('\n', at + key.size()) - at - key.size());
  ASSERT_FALSE(wm_class.empty());

  XvfbDisplay display;
  DbusSession bus;
  ShellUnderTest::Options options;
  options.env["QUORVAL_RUNTIME_BIN"] = "/bin/true";
  ShellUnderTest shell(display, bus, options);
  auto window = shell.wait_for_window();
  ASSERT_TRUE(window) << shell.stderr_text();
  // WM_CLASS holds the instance name and then the class.
  auto property = run_command({"xprop", "-id", *window, "WM_CLASS"}, shell.display_env());
  EXPECT_NE(property.output.find(", \"" + wm_class + "\"\n"), std::string::npos) << property.output;
}

TEST(StartUp, window_paints_the_configured_background) {
  XvfbDisplay display;
  DbusSession bus;
  ShellUnderTest::Options options;
  options.env["QUORVAL_RUNTIME_BIN"] = "/bin/true";
  ShellUnderTest shell(display, bus, options);
  ASSERT_TRUE(shell.wait_for_window());
  // A pixel near the bottom-left corner of the window, away from whatever the page draws in its middle.
  std::string colour;
  eventually(
      [&] {
        auto shot = run_command({"sh", "-c", "import -window root -crop 1x1+170+1030 txt:- | tail -n 1"},
                                shell.display_env());
        colour = shot.output;
        return colour.find("srgb(5,8,11)") != std::string::npos;
      },
      std::chrono::seconds(15));
  EXPECT_NE(colour.find("srgb(5,8,11)"), std::string::npos) << colour;
}

TEST(StartUp, without_a_display_the_application_cannot_be_built_and_exits_with101) {
  TempDir dir;
  auto env = inherited_environment();
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  env["QUORVAL_RUNTIME_BIN"] = "/bin/true";
  ChildOptions options{.env = env, .stdout_file = dir / "out", .stderr_file = dir / "err"};
  ChildProcess shell({std::string(QUORVAL_BINARY_DIR) + "/quorval-desktop"}, options);
  auto status = shell.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 101);
  EXPECT_EQ(read_file(dir / "err").rfind("failed to build the Quorval shell: ", 0), 0u) << read_file(dir / "err");
}

// The size ("WxH") of the smallest rectangle of weston's output that holds every pixel of `colour`, from a
// screenshot taken into `dir`; empty when none could be taken.
std::string extent_of_colour(const VirtualDisplay& display, const TempDir& dir, const std::string& colour) {
  // The screenshooter writes into the folder it runs in, under a name of its own. The colour becomes white on
  // black, framed in black so that the trim finds the black background whatever the corners show.
  auto r = run_command({"sh", "-c",
                        "cd \"$0\" && rm -f wayland-screenshot-*.png && weston-screenshooter && "
                        "convert wayland-screenshot-*.png -fill black +opaque \"$1\" -fill white -opaque \"$1\" "
                        "-bordercolor black -border 1 -format %@ info:",
                        dir.path().string(), colour},
                       display.environment());
  return r.exit_code == 0 ? r.output.substr(0, r.output.find('+')) : std::string();
}

TEST(StartUp, under_a_wayland_compositor_shows_its_window_and_page_starts_its_runtime_and_exits_cleanly) {
  VirtualDisplay display(1920, 1080, DisplayServer::Wayland);
  DbusSession bus;
  TempDir shots;
  DrivenShell shell(display, bus, {.executable = QUORVAL_DRIVEN_SHELL});
  // The page came up, and only after the runtime had announced its port to it.
  ASSERT_EQ(shell.page_loads("main"), 1) << shell.diagnostics();
  auto starts = shell.runtime_starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].shell, shell.process().pid());

  // The shell has no X display to fall back to; the window is a toplevel of this compositor's.
  EXPECT_NE(display.log().find(".set_title(\"Quorval\")"), std::string::npos) << display.log();
  EXPECT_EQ(shell.call("main", "plugin:window|is_visible"), Json({{"value", true}}));
  // Sized as on X by the shell from GTK's work area, which under Wayland is the monitor's whole area (the
  // compositor's panel takes no part of it); the compositor chooses where the window lies.
  EXPECT_EQ(shell.call("main", "plugin:window|inner_size"), Json({{"value", {{"width", 1600}, {"height", 1000}}}}));
  // What weston shows of it: the window's background colour over exactly that size.
  std::string shown;
  eventually([&] { return (shown = extent_of_colour(display, shots, "srgb(5,8,11)")) == "1600x1000"; },
             std::chrono::seconds(15));
  EXPECT_EQ(shown, "1600x1000");

  shell.order("main", "quit");
  auto status = shell.process().wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status) << shell.diagnostics();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << shell.diagnostics();
  EXPECT_FALSE(process_alive(starts[0].pid));
}

}  // namespace
}  // namespace quorval::test
