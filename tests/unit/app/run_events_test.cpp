/*
 * Checks on_run_event and the main-window helpers against a FakeApp. An exit request with a code
 * goes through, and one without a code becomes a single close request to window main when that
 * window exists. The final exit event stops a runtime supervisor held in the app's state.
 * place_and_show positions the window on a monitor before showing it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/app/placement.hpp"
#include "lib/app/run_events.hpp"
#include "sidecar/launch.hpp"
#include "support/fake_app.hpp"

namespace quorval::test {

using namespace quorval::shell;
namespace {

long count(const std::vector<std::string>& calls, const std::string& call) {
  return std::count(calls.begin(), calls.end(), call);
}

// Delivers an exit request and tells whether it was prevented.
bool exit_prevented(test::FakeApp& app, std::optional<int> code) {
  bool prevented = false;
  // The callback is how the handler prevents the exit, and the flag records that it was called.
  platform::RunEvent event = platform::ExitRequestedEvent{code, [&] { prevented = true; }};
  on_run_event(app, event);
  app.run_posted();
  return prevented;
}

TEST(RunEvents, an_exit_with_a_code_is_never_prevented_and_closes_nothing) {
  test::FakeApp app;
  auto main = app.add_window("main");
  EXPECT_FALSE(exit_prevented(app, 0));
  EXPECT_EQ(count(main->calls(), "request_close"), 0);
}

TEST(RunEvents, an_exit_without_a_code_becomes_exactly_one_close_request_to_main) {
  test::FakeApp app;
  auto main = app.add_window("main");
  auto tile = app.add_window("tile-1");
  EXPECT_TRUE(exit_prevented(app, std::nullopt));
  EXPECT_EQ(count(main->calls(), "request_close"), 1);
  EXPECT_EQ(count(tile->calls(), "request_close"), 0);
}

TEST(RunEvents, an_exit_without_a_code_goes_through_when_there_is_no_main_window) {
  test::FakeApp app;
  app.add_window("tile-1");
  EXPECT_FALSE(exit_prevented(app, std::nullopt));
  EXPECT_FALSE(close_main_window(app));
}

TEST(RunEvents, the_exit_stops_the_registered_runtime) {
  test::FakeApp app;
  std::vector<std::string> notices;
  // No runtime and an error for its path give a supervisor that is already Failed, so no real
  // runtime is needed. Its notice lines go to `notices`.
  auto supervisor = sidecar::launch_runtime(std::nullopt, Result<std::filesystem::path>(err("no path")),
                                            [&](std::string_view line) { notices.emplace_back(line); });
  ASSERT_TRUE(std::holds_alternative<sidecar::Failed>(supervisor.status()));
  // Registering the supervisor in the app's state is what lets the exit event find it.
  app.states().manage(supervisor);
  platform::RunEvent event = platform::ExitEvent{};
  on_run_event(app, event);
  // The state becomes Stopped even from Failed.
  EXPECT_TRUE(std::holds_alternative<sidecar::Stopped>(supervisor.status()));
}

TEST(RunEvents, the_exit_without_a_runtime_registered_does_nothing) {
  test::FakeApp app;
  platform::RunEvent event = platform::ExitEvent{};
  on_run_event(app, event);  // no supervisor: nothing to stop, nothing fails
  EXPECT_EQ(app.exit_requests().size(), 0u);
}

TEST(MainWindow, is_the_window_whose_only_webview_is_main) {
  test::FakeApp app;
  // An app without windows has no main window.
  EXPECT_EQ(main_window(app), nullptr);
  auto main = app.add_window("main");
  EXPECT_EQ(main_window(app), main);
}

TEST(MainWindow, is_placed_on_the_current_monitor_and_shown) {
  test::FakeApp app;
  auto main = app.add_window("main");
  place_and_show(*main, WindowSizing{1600, 1000, 1100, 680});
  auto calls = main->calls();
  EXPECT_EQ(count(calls, "current_monitor"), 1);
  EXPECT_EQ(count(calls, "primary_monitor"), 0);
  auto show = std::find(calls.begin(), calls.end(), "show");
  ASSERT_NE(show, calls.end());
  auto position = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("set_position", 0) == 0; });
  // Comparing the iterators checks the order in the call log: a set_position call must come before
  // show.
  EXPECT_LT(position, show);
}

TEST(MainWindow, with_no_monitor_known_is_shown_where_it_is) {
  test::FakeApp app;
  auto main = app.add_window("main");
  main->fail_with("no monitor");  // every query fails; the failures are dropped
  place_and_show(*main, WindowSizing{1600, 1000, 1100, 680});
  auto calls = main->calls();
  EXPECT_EQ(count(calls, "current_monitor"), 1);
  // With current_monitor failing, primary_monitor is tried once. When it fails too, no set_ call
  // is made and the window is still shown.
  EXPECT_EQ(count(calls, "primary_monitor"), 1);
  EXPECT_EQ(count(calls, "show"), 1);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("set_", 0) == 0; }), 0);
}

}  // namespace
}  // namespace quorval::test
