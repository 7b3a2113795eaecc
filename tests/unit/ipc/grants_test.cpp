/*
 * Checks the grant table that build_grant_table produces, and the decisions made from it. Some
 * tests walk the table's allowed map by command name. The Glob tests compile window patterns and
 * match labels against them. The GrantCheck tests either send calls through the shell's handler
 * with call() and read the outcome with error_of, or fill a table by hand and call
 * GrantTable::check with a Caller directly. Every refusal here carries the text "Command <name>
 * not allowed by ACL".
 */
#include <gtest/gtest.h>

#include <map>

#include "ipc_test_support.hpp"
#include "lib/ipc/grants.hpp"
#include "platform/util/json.hpp"

namespace quorval::test {

using namespace quorval::ipc;
namespace {

using test::call;
using test::CallOptions;
using test::error_of;
using test::FakeApp;

// Builds a fresh table for each test, so a test that edits denied or shell_commands_checked leaves
// the others untouched. A failed build is reported by EXPECT_TRUE before value() is taken.
GrantTable table() {
  auto t = build_grant_table();
  EXPECT_TRUE(t.ok());
  return std::move(t).value();
}

TEST(GrantTable, holds_the_105_granted_commands_in_the_groups_of_the_capability) {
  GrantTable t = table();
  EXPECT_EQ(t.allowed.size(), 105u);
  std::map<std::string, int> per_group;
  std::size_t records = 0;
  for (const auto& [name, list] : t.allowed) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // Keys have the form plugin:<group>|<command>, and 7 is the length of "plugin:". For
    // "plugin:window|close" the '|' sits at 13, so the substring runs 6 bytes from 7 and yields
    // "window".
    per_group[name.substr(7, name.find('|') - 7)]++;
    records += list.size();
  }
  // The group counts add up to the 105 names checked above: 8+4+5+22+8+1+12+5+40.
  std::map<std::string, int> expected = {{"app", 8},   {"event", 4},     {"image", 5},    {"menu", 22},
                                         {"path", 8},  {"resources", 1}, {"tray", 12},    {"webview", 5},
                                         {"window", 40}};
  EXPECT_EQ(per_group, expected);
  // There is one more record than names, 106 over 105. The extra one is the second is_maximized
  // record, checked in the next test.
  EXPECT_EQ(records, 106u);
  // The table carries no denials and no scopes, and the shell's own commands are left out of the
  // check by default.
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  EXPECT_TRUE(t.global_scopes.empty());
  EXPECT_FALSE(t.shell_commands_checked);
}

TEST(GrantTable, gives_is_maximized_two_identical_records_and_every_command_the_same_record) {
  GrantTable t = table();
  for (const auto& [name, list] : t.allowed) {
    // Each name holds one record, except is_maximized, which holds two.
    EXPECT_EQ(list.size(), name == "plugin:window|is_maximized" ? 2u : 1u) << name;
    for (const auto& r : list) {
      // Every record is for local content, for windows labelled main or tile-*, with no webview
      // patterns and no scope.
      EXPECT_TRUE(std::holds_alternative<LocalContext>(r.context)) << name;
      ASSERT_EQ(r.windows.size(), 2u) << name;
      EXPECT_EQ(r.windows[0].pattern(), "main");
      EXPECT_EQ(r.windows[1].pattern(), "tile-*");
      EXPECT_TRUE(r.webviews.empty());
      EXPECT_FALSE(r.scope.has_value());
    }
  }
  // These commands lie at the edge of the grant and must be present.
  for (const char* beyond : {"plugin:webview|create_webview_window", "plugin:window|close", "plugin:window|destroy",
                             "plugin:window|start_dragging", "plugin:window|unminimize"})
    EXPECT_TRUE(t.allowed.contains(beyond)) << beyond;
  // These must be absent, whether their group is granted (window) or not.
  for (const char* absent : {"plugin:window|set_size", "plugin:window|set_position", "plugin:window|set_decorations",
                             "plugin:window|set_always_on_top", "plugin:notification|notify", "plugin:opener|open_url",
                             "plugin:dialog|open", "plugin:updater|check"})
    EXPECT_FALSE(t.allowed.contains(absent)) << absent;
}

TEST(Glob, matches_the_whole_label_case_sensitively_with_star_for_any_run) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // A pattern must match the whole label, compared byte for byte, and * matches any run, the empty
  // one included. So "ab*ba" needs at least four bytes and refuses "aba", while "*x" matches "xx"
  // and "**" matches the empty label.
  const Case cases[] = {
      {"main", "main", true},       {"main", "mainx", false},     {"main", "xmain", false},
      {"main", "Main", false},      {"main", "", false},          {"tile-*", "tile-1", true},
      {"tile-*", "tile-", true},    {"tile-*", "TILE-1", false},  {"tile-*", "tile", false},
      {"tile-*", "xtile-1", false}, {"*", "", true},              {"*", "anything", true},
      {"", "", true},               {"", "a", false},             {"a*b", "ab", true},
      {"a*b", "axxb", true},        {"a*b", "axxbc", false},      {"ab*ba", "aba", false},
      {"ab*ba", "abba", true},      {"*-*-*", "a-b-c", true},     {"*-*-*", "a-b", false},
      {"*x", "xx", true},           {"x*", "x", true},            {"**", "", true},
  };
  for (const auto& c : cases) {
    auto glob = Glob::compile(c.pattern);
    // Every pattern here uses only literal text and *, so compiling must succeed.
    ASSERT_TRUE(glob.ok()) << c.pattern;
    EXPECT_EQ(glob->matches(c.label), c.matches) << c.pattern << " against " << c.label;
  }
}

TEST(Glob, refuses_wildcards_it_does_not_implement) {
  // Only * is implemented. A ?, a bracket class and a backslash escape are each refused at compile
  // time with one error text.
  for (const char* pattern : {"tile-?", "tile-[0-9]", "tile-\\*"}) {
    auto glob = Glob::compile(pattern);
    ASSERT_FALSE(glob.ok()) << pattern;
    EXPECT_EQ(glob.error_text(), std::string("window pattern ") + pattern + " uses a wildcard other than *");
  }
}

TEST(GrantCheck, lets_main_and_every_tile_window_close_and_refuses_other_labels_naming_the_command) {
  // "tile-" is allowed because the * after "tile-" matches the empty run. An allowed close
  // resolves and reaches the window as request_close.
  for (const char* window : {"main", "tile-1", "tile-", "tile-abc-DEF"}) {
    FakeApp app;
    auto w = app.add_window(window);
    auto reply = call(app, "plugin:window|close", Json::object(), CallOptions{.window = window});
    EXPECT_EQ(error_of(*reply), "<resolved>") << window;
    EXPECT_EQ(w->calls(), std::vector<std::string>{"request_close"}) << window;
  }
  // Refused labels leave the window's call list empty, so a refused command never reaches the
  // window.
  for (const char* window : {"mainx", "TILE-1", "Main", "other", "", "xtile-1"}) {
    FakeApp app;
    auto w = app.add_window(window);
    auto reply = call(app, "plugin:window|close", Json::object(), CallOptions{.window = window});
    EXPECT_EQ(error_of(*reply), "Command plugin:window|close not allowed by ACL") << window;
    EXPECT_TRUE(w->calls().empty()) << window;
  }
}

TEST(GrantCheck, refuses_commands_outside_the_table_whatever_their_group) {
  FakeApp app;
  auto w = app.add_window("main");
  // The case-changed "plugin:window|Close" and the bare "plugin:" are refused like unknown groups.
  // The width and height arguments play no part, since nothing reaches the window.
  for (const char* command : {"plugin:window|set_size", "plugin:window|set_always_on_top", "plugin:notification|notify",
                              "plugin:opener|open_url", "plugin:dialog|message", "plugin:updater|check",
                              "plugin:nothing|here", "plugin:", "plugin:window|Close"}) {
    auto reply = call(app, command, Json{{"width", 10}, {"height", 10}});
    EXPECT_EQ(error_of(*reply), std::string("Command ") + command + " not allowed by ACL");
  }
  EXPECT_TRUE(w->calls().empty());
}

TEST(GrantCheck, gives_content_of_any_other_origin_nothing_at_all) {
  // Only the exact app origin counts as local: a case change, a trailing slash or a similar host
  // is remote.
  for (const char* origin : {"", "null", "https://example.com", "quorval://localhost.evil", "http://quorval.localhost",
                             "QUORVAL://localhost", "quorval://localhost/"}) {
    FakeApp app;
    auto w = app.add_window("main");
    CallOptions remote{.window = "main", .origin = origin};
    EXPECT_EQ(error_of(*call(app, "plugin:window|minimize", Json::object(), remote)),
              "Command plugin:window|minimize not allowed by ACL")
        << origin;
    EXPECT_EQ(error_of(*call(app, "quit", Json::object(), remote)), "Command quit not allowed by ACL") << origin;
    EXPECT_EQ(error_of(*call(app, "open_external", Json{{"url", "https://x"}}, remote)),
              "Command open_external not allowed by ACL")
        << origin;
    // "Quit" gets the ACL text rather than "not found", because a remote call is refused before
    // the command is looked up.
    EXPECT_EQ(error_of(*call(app, "Quit", Json::object(), remote)), "Command Quit not allowed by ACL") << origin;
    EXPECT_TRUE(w->calls().empty());
    EXPECT_TRUE(app.exit_requests().empty());
    EXPECT_TRUE(app.recording_opener().opened().empty());
  }
}

TEST(GrantCheck, lets_the_shells_own_commands_from_local_content_skip_the_table) {
  // "some-window" matches no pattern, yet notify runs, because shell commands from local content
  // skip the table. An unknown command passes on to dispatch and gets "not found" there.
  for (const char* window : {"main", "tile-7", "some-window"}) {
    FakeApp app;
    auto reply = call(app, "notify", Json{{"title", "t"}}, CallOptions{.window = window});
    EXPECT_EQ(test::value_of(*reply), Json(true)) << window;
    EXPECT_EQ(error_of(*call(app, "no_such_command", Json::object(), CallOptions{.window = window})),
              "Command no_such_command not found");
  }
}

TEST(GrantCheck, refuses_a_denied_command_whatever_the_window_and_looks_at_the_shells_commands_when_the_flag_is_on) {
  GrantTable t = table();
  // A deny record with no window patterns still refuses main, though the same command is allowed.
  t.denied["plugin:window|close"].push_back(GrantRecord{LocalContext{}, {}, {}, std::nullopt});
  Caller main{"main", "main", true, "quorval://localhost"};
  auto refused = t.check("plugin:window|close", main);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "Command plugin:window|close not allowed by ACL");
  EXPECT_TRUE(t.check("plugin:window|minimize", main).ok());

  // With the flag off, a true second argument skips the table and a false one does not. Once the
  // flag is on, both go to the table, and quit, having no grant, is refused.
  EXPECT_FALSE(t.needs_check("quit", true));
  EXPECT_TRUE(t.needs_check("quit", false));
  t.shell_commands_checked = true;
  EXPECT_TRUE(t.needs_check("quit", true));
  EXPECT_EQ(t.check("quit", main).error_text(), "Command quit not allowed by ACL");
}

TEST(GrantCheck, matches_a_remote_record_only_for_remote_content_from_its_url) {
  GrantTable t;
  auto url = Glob::compile("https://trusted.example/*");
  auto any = Glob::compile("*");
  ASSERT_TRUE(url.ok() && any.ok());
  t.allowed["plugin:app|name"].push_back(GrantRecord{RemoteContext{*url}, {*any}, {}, std::nullopt});
  // A remote record matches only a caller whose third field is false and whose origin matches its
  // URL glob. The same URL with that field true is refused.
  EXPECT_TRUE(t.check("plugin:app|name", Caller{"main", "main", false, "https://trusted.example/a"}).ok());
  EXPECT_FALSE(t.check("plugin:app|name", Caller{"main", "main", false, "https://other.example/a"}).ok());
  EXPECT_FALSE(t.check("plugin:app|name", Caller{"main", "main", true, "https://trusted.example/a"}).ok());
}

}  // namespace
}  // namespace quorval::test
