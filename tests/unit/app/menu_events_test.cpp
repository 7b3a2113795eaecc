/*
 * Drives on_menu_event against a FakeApp whose windows log their calls, and checks what each of
 * the three menu ids does. Quit closes window main or else exits with code 0, close-window closes
 * only the focused window, and check-updates emits the check event to every listener. Any other id
 * does nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/app/menu_events.hpp"
#include "support/fake_app.hpp"

namespace quorval::test {

using namespace quorval::shell;
namespace {

long close_requests(const test::FakeWindow& window) {
  auto calls = window.calls();
  // Only request_close entries in the window's call log are counted. All other calls are ignored.
  return std::count(calls.begin(), calls.end(), "request_close");
}

// Chooses the menu item and lets the loop run what the handler handed to it.
void choose(test::FakeApp& app, const std::string& id) {
  on_menu_event(app, id);
  app.run_posted();
}

TEST(MenuEvents, quit_asks_window_main_to_close_so_the_pages_guard_decides) {
  test::FakeApp app;
  auto main = app.add_window("main");
  auto tile = app.add_window("tile-1");
  choose(app, "quorval.quit");
  EXPECT_EQ(close_requests(*main), 1);
  EXPECT_EQ(close_requests(*tile), 0);
  EXPECT_TRUE(app.exit_requests().empty());
}

TEST(MenuEvents, quit_without_window_main_exits_with_code0) {
  test::FakeApp app;
  auto tile = app.add_window("tile-1");
  choose(app, "quorval.quit");
  EXPECT_EQ(app.exit_requests(), std::vector<int>{0});
  EXPECT_EQ(close_requests(*tile), 0);
}

TEST(MenuEvents, close_window_closes_the_focused_window_only) {
  test::FakeApp app;
  auto main = app.add_window("main");
  auto tile = app.add_window("tile-1");
  ASSERT_TRUE(tile->set_focus().ok());
  choose(app, "quorval.close-window");
  EXPECT_EQ(close_requests(*main), 0);
  EXPECT_EQ(close_requests(*tile), 1);
  EXPECT_TRUE(app.exit_requests().empty());
}

TEST(MenuEvents, close_window_does_nothing_when_no_window_has_the_focus) {
  test::FakeApp app;
  auto main = app.add_window("main");
  // A window whose focus cannot be read counts as not focused.
  auto broken = app.add_window("tile-0");
  // Every call on this window now fails, including the focus query.
  broken->fail_with("the window is gone");
  choose(app, "quorval.close-window");
  EXPECT_EQ(close_requests(*main), 0);
  EXPECT_EQ(close_requests(*broken), 0);
  EXPECT_TRUE(app.exit_requests().empty());
}

TEST(MenuEvents, check_updates_reaches_every_listener_as_exactly_the_check_event) {
  test::FakeApp app;
  app.add_window("main");
  app.add_window("tile-1");
  // The numbers are listener ids, and each one appears in the dispatch script sent to its window.
  app.events().listen("main", "quorval://update", 3);
  app.events().listen("tile-1", "quorval://update", 4);
  std::vector<std::string> native;
  app.events().listen_native("quorval://update", [&](const std::string& payload) { native.push_back(payload); });
  choose(app, "quorval.check-updates");
  // Each window gets a script that calls dispatch only when the IPC object exists, passing its
  // listener id, the event name and the payload {"kind":"check"}. The native listener gets the
  // bare payload.
  EXPECT_EQ(app.delivered(),
            (std::vector<std::pair<std::string, std::string>>{
                {"main", R"(window.__QUORVAL_IPC__&&window.__QUORVAL_IPC__.dispatch([3],"quorval://update",{"kind":"check"}))"},
                {"tile-1", R"(window.__QUORVAL_IPC__&&window.__QUORVAL_IPC__.dispatch([4],"quorval://update",{"kind":"check"}))"}}));
  EXPECT_EQ(native, std::vector<std::string>{R"({"kind":"check"})"});
}

TEST(MenuEvents, ids_that_are_not_exactly_one_of_the_three_do_nothing) {
  // Case, surrounding whitespace, a trailing newline, an underscore for the dash, a bare prefix
  // and the empty string each miss an exact match.
  for (const char* id : {"Quorval.quit", "quorval.quit ", " quorval.quit", "QUORVAL.QUIT", "quorval.Close-window",
                         "quorval.check-updates\n", "quorval.check_updates", "quorval", "", "quit"}) {
    test::FakeApp app;
    auto main = app.add_window("main");
    // Main is focused and has a listener, so a wrong match on any of the three ids would show up
    // as a close, an exit or a delivery.
    ASSERT_TRUE(main->set_focus().ok());
    app.events().listen("main", "quorval://update", 1);
    choose(app, id);
    EXPECT_EQ(close_requests(*main), 0) << id;
    EXPECT_TRUE(app.exit_requests().empty()) << id;
    EXPECT_TRUE(app.delivered().empty()) << id;
  }
}

}  // namespace
}  // namespace quorval::test
