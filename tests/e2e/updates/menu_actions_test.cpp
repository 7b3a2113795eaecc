// The menu actions on the real application: a shell built for tests delivers each line written to its menu pipe
// as a chosen menu item's id, through the hook a native menu item calls, and the driven pages report what reaches
// them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <memory>

#include "platform/util/json.hpp"
#include "support/driven_shell.hpp"
#include "support/eventually.hpp"
#include "support/menu_pipe.hpp"

namespace quorval::test {
namespace {

using namespace std::chrono_literals;

const std::string kCheckEvent = R"({"kind":"check"})";

class MenuActions : public ::testing::Test {
 protected:
  MenuActions() {
    ShellUnderTest::Options options;
    options.executable = QUORVAL_DRIVEN_SHELL;
    options.env = menu_.shell_env();
    shell_ = std::make_unique<DrivenShell>(display_, bus_, options);
  }

  void choose(const std::vector<std::string>& ids) { ASSERT_TRUE(menu_.choose(ids)) << shell_->diagnostics(); }

  // Chooses "quorval.check-updates" after `ids` and waits until window "main" has heard it: the items before it
  // have been handled by then.
  void choose_then_mark(const std::vector<std::string>& ids) {
    std::size_t heard = shell_->events("main").size();
    auto all = ids;
    all.push_back("quorval.check-updates");
    choose(all);
    ASSERT_TRUE(eventually([&] { return shell_->events("main").size() > heard; }, 30s)) << shell_->diagnostics();
  }

  void open_tile(const std::string& id) {
    Json args{{"tileId", id}, {"title", "Tile " + id}, {"width", 400}, {"height", 300}};
    EXPECT_EQ(shell_->call("main", "plugin:webview|create_webview_window", args),
              Json({{"value", {{"label", "tile-" + id}}}}));
    ASSERT_TRUE(shell_->wait_for_page("tile-" + id)) << shell_->diagnostics();
  }

  bool focused(const std::string& window) {
    return shell_->call(window, "plugin:window|is_focused") == Json({{"value", true}});
  }

  // Gives the X input focus to the window `id` (a number as X tools print it) and waits until the server did.
  void focus(const std::string& id) {
    auto r = run_command({"xdotool", "windowfocus", "--sync", id}, shell_->shell().display_env());
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }

  // xdotool's search walks every window and fails with BadWindow when one goes away under it (another tile
  // closing): such a search is asked again, since it says nothing about the window looked for.
  CommandResult search(const std::string& title) {
    CommandResult r;
    for (int attempt = 0; attempt < 5; ++attempt) {
      r = run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                      shell_->shell().display_env());
      if (r.output.find("BadWindow") == std::string::npos) break;
    }
    return r;
  }

  std::string window_id(const std::string& title) {
    auto r = search(title);
    return r.exit_code == 0 ? r.output.substr(0, r.output.find('\n')) : std::string();
  }

  std::string root_window_id() {
    auto r = run_command({"xwininfo", "-root"}, shell_->shell().display_env());
    auto at = r.output.find("Window id: ");
    return at == std::string::npos ? std::string() : r.output.substr(at + 11, r.output.find(' ', at + 11) - at - 11);
  }

  bool window_shown(const std::string& title) {
    auto r = search(title);
    return r.exit_code == 0 && !r.output.empty();
  }

  TempDir dir_;
  MenuPipe menu_{dir_};
  XvfbDisplay display_;
  DbusSession bus_;
  std::unique_ptr<DrivenShell> shell_;
};

TEST_F(MenuActions, check_updates_reaches_every_window_and_other_ids_do_nothing) {
  open_tile("1");
  choose_then_mark({"Quorval.quit", "quorval.quit ", " quorval.close-window", "QUORVAL.CHECK-UPDATES",
                    "quorval.check-updates.", "quorval.checkupdates", "quorval"});
  EXPECT_EQ(shell_->events("main"), std::vector<std::string>{kCheckEvent});
  ASSERT_TRUE(eventually([&] { return !shell_->events("tile-1").empty(); }, 30s));
  EXPECT_EQ(shell_->events("tile-1"), std::vector<std::string>{kCheckEvent});
  EXPECT_EQ(shell_->close_requests("main"), 0);
  EXPECT_EQ(shell_->close_requests("tile-1"), 0);
  EXPECT_TRUE(shell_->process().running());
}

TEST_F(MenuActions, close_window_closes_the_focused_window_only_and_quit_asks_mains_guard) {
  open_tile("1");
  // The focus on the desktop itself: closing the focused window closes nothing.
  focus(root_window_id());
  ASSERT_TRUE(eventually([&] { return !focused("main") && !focused("tile-1"); }, 30s));
  choose_then_mark({"quorval.close-window"});
  EXPECT_EQ(shell_->close_requests("main"), 0);
  EXPECT_EQ(shell_->close_requests("tile-1"), 0);

  focus(window_id("Tile 1"));
  ASSERT_TRUE(eventually([&] { return focused("tile-1") && !focused("main"); }, 30s));
  choose({"quorval.close-window"});
  EXPECT_TRUE(eventually([&] { return shell_->close_requests("tile-1") == 1; }, 30s)) << shell_->diagnostics();
  EXPECT_TRUE(eventually([&] { return !window_shown("Tile 1"); }, 30s));
  EXPECT_EQ(shell_->close_requests("main"), 0);

  // Window "main" is asked; its guard keeps it open, so the shell goes on.
  choose_then_mark({"quorval.quit"});
  EXPECT_TRUE(eventually([&] { return shell_->close_requests("main") == 1; }, 30s)) << shell_->diagnostics();
  EXPECT_TRUE(window_shown("Quorval"));
  EXPECT_TRUE(shell_->process().running());
}

TEST_F(MenuActions, quit_without_window_main_exits_with_code0) {
  open_tile("1");
  shell_->order("main", "plugin:window|destroy");
  ASSERT_TRUE(eventually(
      [&] {
        return shell_->call("tile-1", "plugin:window|get_all_windows") == Json({{"value", Json::array({"tile-1"})}});
      },
      30s))
      << shell_->diagnostics();
  choose({"quorval.quit"});
  auto status = shell_->process().wait_for(30s);
  ASSERT_TRUE(status) << shell_->diagnostics();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(shell_->close_requests("tile-1"), 0);
}

}  // namespace
}  // namespace quorval::test
