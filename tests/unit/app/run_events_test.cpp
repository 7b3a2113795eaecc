#include <gtest/gtest.h>

#include <algorithm>

#include "lib/app/placement.hpp"
#include "lib/app/run_events.hpp"
#include "sidecar/launch.hpp"
#include "support/fake_app.hpp"

namespace quorval::shell {
namespace {

long count(const std::vector<std::string>& calls, const std::string& call) {
  return std::count(calls.begin(), calls.end(), call);
}

// Delivers an exit request and tells whether it was prevented.
bool exit_prevented(testing::FakeApp& app, std::optional<int> code) {
  bool prevented = false;
  platform::RunEvent event = platform::ExitRequestedEvent{code, [&] { prevented = true; }};
  on_run_event(app, event);
  app.run_posted();
  return prevented;
}

TEST(RunEvents, AnExitWithACodeIsNeverPreventedAndClosesNothing) {
  testing::FakeApp app;
  auto main = app.add_window("main");
  EXPECT_FALSE(exit_prevented(app, 0));
  EXPECT_EQ(count(main->calls(), "request_close"), 0);
}

TEST(RunEvents, AnExitWithoutACodeBecomesExactlyOneCloseRequestToMain) {
  testing::FakeApp app;
  auto main = app.add_window("main");
  auto tile = app.add_window("tile-1");
  EXPECT_TRUE(exit_prevented(app, std::nullopt));
  EXPECT_EQ(count(main->calls(), "request_close"), 1);
  EXPECT_EQ(count(tile->calls(), "request_close"), 0);
}

TEST(RunEvents, AnExitWithoutACodeGoesThroughWhenThereIsNoMainWindow) {
  testing::FakeApp app;
  app.add_window("tile-1");
  EXPECT_FALSE(exit_prevented(app, std::nullopt));
  EXPECT_FALSE(close_main_window(app));
}

TEST(RunEvents, TheExitStopsTheRegisteredRuntime) {
  testing::FakeApp app;
  std::vector<std::string> notices;
  auto supervisor = sidecar::launch_runtime(std::nullopt, Result<std::filesystem::path>(err("no path")),
                                            [&](std::string_view line) { notices.emplace_back(line); });
  ASSERT_TRUE(std::holds_alternative<sidecar::Failed>(supervisor.status()));
  app.states().manage(supervisor);
  platform::RunEvent event = platform::ExitEvent{};
  on_run_event(app, event);
  EXPECT_TRUE(std::holds_alternative<sidecar::Stopped>(supervisor.status()));
}

TEST(RunEvents, TheExitWithoutARuntimeRegisteredDoesNothing) {
  testing::FakeApp app;
  platform::RunEvent event = platform::ExitEvent{};
  on_run_event(app, event);  // no supervisor: nothing to stop, nothing fails
  EXPECT_EQ(app.exit_requests().size(), 0u);
}

TEST(MainWindow, IsTheWindowWhoseOnlyWebviewIsMain) {
  testing::FakeApp app;
  EXPECT_EQ(main_window(app), nullptr);
  auto main = app.add_window("main");
  EXPECT_EQ(main_window(app), main);
}

TEST(MainWindow, IsPlacedOnTheCurrentMonitorAndShown) {
  testing::FakeApp app;
  auto main = app.add_window("main");
  place_and_show(*main, WindowSizing{1600, 1000, 1100, 680});
  auto calls = main->calls();
  EXPECT_EQ(count(calls, "current_monitor"), 1);
  EXPECT_EQ(count(calls, "primary_monitor"), 0);
  auto show = std::find(calls.begin(), calls.end(), "show");
  ASSERT_NE(show, calls.end());
  auto position = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("set_position", 0) == 0; });
  EXPECT_LT(position, show);
}

TEST(MainWindow, WithNoMonitorKnownIsShownWhereItIs) {
  testing::FakeApp app;
  auto main = app.add_window("main");
  main->fail_with("no monitor");  // every query fails; the failures are dropped
  place_and_show(*main, WindowSizing{1600, 1000, 1100, 680});
  auto calls = main->calls();
  EXPECT_EQ(count(calls, "current_monitor"), 1);
  EXPECT_EQ(count(calls, "primary_monitor"), 1);
  EXPECT_EQ(count(calls, "show"), 1);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("set_", 0) == 0; }), 0);
}

}  // namespace
}  // namespace quorval::shell
