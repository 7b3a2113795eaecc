// The real executable in a real window under Xvfb: where window "main" appears, and that start-up does not
// depend on the command line or on standard error being open.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "support/display.hpp"

namespace quorval::test {
namespace {

struct PlacementCase {
  int screen_width, screen_height;
  int scale;
  std::optional<WindowGeometry> work_area;  // published by a fake window manager
  WindowGeometry expected;                   // physical pixels
};

class MainWindowPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(MainWindowPlacement, IsShownUndecoratedAtItsPlaceOnTheWorkArea) {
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
}

INSTANTIATE_TEST_SUITE_P(
    Screens, MainWindowPlacement,
    ::testing::Values(PlacementCase{1920, 1080, 1, std::nullopt, {160, 40, 1600, 1000}},
                      PlacementCase{1280, 720, 1, std::nullopt, {38, 20, 1203, 680}},
                      PlacementCase{3840, 2160, 2, std::nullopt, {320, 80, 3200, 2000}},
                      PlacementCase{1920, 1080, 1, WindowGeometry{0, 32, 1920, 1048}, {160, 63, 1600, 985}}));

TEST(StartUp, StartsWithStandardErrorClosedAndWithArguments) {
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

TEST(StartUp, WindowPaintsTheConfiguredBackground) {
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

}  // namespace
}  // namespace quorval::test
