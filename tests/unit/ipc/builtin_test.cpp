/*
 * Tests the commands the shell answers itself, driven through a `FakeApp`. `call` sends a command
 * with a JSON payload as if from a window, and `value_of` and `error_of` read the reply. Event
 * commands record listeners per webview and handler id, and deliver each emit as one script call
 * per listening webview. Window commands act on the calling window or on a labelled one, and fake
 * windows record each action as a call string. Tile creation validates its id before opening a
 * window. Commands for absent features answer fixed sentences, and the grant table is checked so
 * that no granted command is left unanswered.
 */
#include <gtest/gtest.h>

#include "ipc_test_support.hpp"
#include "platform/util/json.hpp"

namespace quorval::test {

using namespace quorval::ipc;
namespace {

using test::call;
using test::call_raw;
using test::CallOptions;
using test::error_of;
using test::FakeApp;
using test::value_of;

// Delivery is per webview, not per handler. "main" listened twice and gets one dispatch carrying
// both ids, `[1,4]`. "tile-2" never listened and gets nothing. The emitter "tile-1" still receives
// its own event. Handler 3 listens to "other" and is left out.
TEST(EventCommands, deliver_an_emitted_payload_to_every_listening_webview_once_with_its_handler_ids) {
  FakeApp app;
  app.add_window("main");
  app.add_window("tile-1");
  app.add_window("tile-2");
  CallOptions main{.window = "main"}, tile1{.window = "tile-1"};
  EXPECT_EQ(value_of(*call(app, "plugin:event|listen", Json{{"event", "desk:sync"}, {"handler", 1}}, main)), Json());
  EXPECT_EQ(value_of(*call(app, "plugin:event|listen", Json{{"event", "desk:sync"}, {"handler", 4}}, main)), Json());
  EXPECT_EQ(value_of(*call(app, "plugin:event|listen", Json{{"event", "desk:sync"}, {"handler", 2}}, tile1)), Json());
  EXPECT_EQ(value_of(*call(app, "plugin:event|listen", Json{{"event", "other"}, {"handler", 3}}, tile1)), Json());

  // The payload contains "</script>", and the delivered script shows it embedded unchanged as a
  // JSON argument of the dispatch call.
  EXPECT_EQ(value_of(*call(app, "plugin:event|emit", Json{{"event", "desk:sync"}, {"payload", {{"a", "</script>"}}}},
                           tile1)),
            Json());
  using Delivery = std::pair<std::string, std::string>;
  EXPECT_EQ(app.delivered(),
            (std::vector<Delivery>{
                {"main", R"(window.__QUORVAL_IPC__&&window.__QUORVAL_IPC__.dispatch([1,4],"desk:sync",{"a":"</script>"}))"},
                {"tile-1", R"(window.__QUORVAL_IPC__&&window.__QUORVAL_IPC__.dispatch([2],"desk:sync",{"a":"</script>"}))"},
            }));

  app.clear_delivered();
  // `emit_to` with no payload reaches only the target's listeners, and `null` is passed as the
  // payload.
  EXPECT_EQ(value_of(*call(app, "plugin:event|emit_to", Json{{"target", "tile-1"}, {"event", "desk:sync"}}, main)),
            Json());
  EXPECT_EQ(app.delivered(),
            (std::vector<Delivery>{
                {"tile-1", R"(window.__QUORVAL_IPC__&&window.__QUORVAL_IPC__.dispatch([2],"desk:sync",null))"}}));

  app.clear_delivered();
  // Unlistening drops handler 1 only. The next emit still makes two deliveries: `[4]` to "main"
  // and `[2]` to "tile-1".
  EXPECT_EQ(value_of(*call(app, "plugin:event|unlisten", Json{{"event", "desk:sync"}, {"handler", 1}}, main)), Json());
  EXPECT_EQ(value_of(*call(app, "plugin:event|emit", Json{{"event", "desk:sync"}, {"payload", 1}}, main)), Json());
  EXPECT_EQ(app.delivered().size(), 2u);
  EXPECT_EQ(app.delivered()[0].second, R"(window.__QUORVAL_IPC__&&window.__QUORVAL_IPC__.dispatch([4],"desk:sync",1))");
}

TEST(EventCommands, listen_for_the_calling_webview_and_refuse_unreadable_arguments) {
  FakeApp app;
  app.add_window("tile-9");
  // No label is given, so the listener belongs to the webview making the call.
  call(app, "plugin:event|listen", Json{{"event", "quorval://close-requested"}, {"handler", 7}},
       CallOptions{.window = "tile-9"});
  EXPECT_TRUE(app.events().has_listener("tile-9", "quorval://close-requested"));
  EXPECT_FALSE(app.events().has_listener("main", "quorval://close-requested"));

  // A negative handler fails the unsigned reader. An empty event name passes the reader and is
  // refused with its own sentence.
  EXPECT_EQ(error_of(*call(app, "plugin:event|listen", Json{{"event", "x"}, {"handler", -1}})),
            "invalid args `handler` for command `listen`: invalid type: integer `-1`, expected an unsigned integer");
  EXPECT_EQ(error_of(*call(app, "plugin:event|listen", Json{{"event", ""}, {"handler", 1}})),
            "the event name must not be empty");
  // The octet-stream content type turns the body into a bytes payload, which the `event` reader
  // refuses.
  EXPECT_EQ(error_of(*call_raw(app, "plugin:event|emit", "xyz", CallOptions{.content_type = "application/octet-stream"})),
            "invalid args `event` for command `emit`: command emit expected a value for key event but the IPC call "
            "used a bytes payload");
}

TEST(WindowCommands, act_on_the_calling_window_or_the_labelled_one) {
  FakeApp app;
  auto main = app.add_window("main");
  auto tile = app.add_window("tile-3");
  // Calls without a window option land on "main", as the recorded calls below show.
  for (const char* op : {"minimize", "unminimize", "toggle_maximize", "start_dragging", "show", "set_focus", "destroy"})
    EXPECT_EQ(value_of(*call(app, std::string("plugin:window|") + op)), Json()) << op;
  EXPECT_EQ(value_of(*call(app, "plugin:window|internal_toggle_maximize")), Json());
  EXPECT_EQ(value_of(*call(app, "plugin:window|set_title", Json{{"title", "Quorval — ES"}})), Json());
  EXPECT_EQ(value_of(*call(app, "plugin:window|set_fullscreen", Json{{"fullscreen", true}})), Json());
  EXPECT_EQ(value_of(*call(app, "plugin:window|set_background_color", Json{{"color", {5, 8, 11}}})), Json());
  EXPECT_EQ(value_of(*call(app, "plugin:window|set_background_color", Json{{"color", nullptr}})), Json());
  EXPECT_EQ(value_of(*call(app, "plugin:window|set_theme", Json{{"theme", "light"}})), Json());
  EXPECT_EQ(value_of(*call(app, "plugin:window|close", Json{{"label", "tile-3"}})), Json());
  // In the expected calls, `internal_toggle_maximize` appears as `is_resizable` followed by
  // `toggle_maximize`. A three-value colour gains alpha 255, and a null colour records "none".
  // `close` with a label lands on "tile-3" as `request_close`, not on the caller.
  EXPECT_EQ(main->calls(),
            (std::vector<std::string>{"minimize", "unminimize", "toggle_maximize", "start_dragging", "show",
                                      "set_focus", "destroy", "is_resizable", "toggle_maximize",
                                      "set_title Quorval — ES", "set_fullscreen true", "set_background_color 5,8,11,255",
                                      "set_background_color none", "set_theme light"}));
  EXPECT_EQ(tile->calls(), std::vector<std::string>{"request_close"});
  // A label naming no window is refused with its name.
  EXPECT_EQ(error_of(*call(app, "plugin:window|minimize", Json{{"label", "tile-404"}})), "window tile-404 not found");
}

TEST(WindowCommands, refuse_unreadable_arguments_and_pass_window_failures_on) {
  FakeApp app;
  auto main = app.add_window("main");
  // One channel above 255 rejects the whole colour, which is described as a sequence. A theme
  // other than light or dark, or a missing required key, is refused by the readers. All three fail
  // before reaching the window, so "main" records nothing.
  EXPECT_EQ(error_of(*call(app, "plugin:window|set_background_color", Json{{"color", {1, 2, 256}}})),
            "invalid args `color` for command `set_background_color`: invalid type: sequence, expected a sequence of "
            "three or four integers from 0 to 255");
  EXPECT_EQ(error_of(*call(app, "plugin:window|set_theme", Json{{"theme", "blue"}})),
            "invalid args `theme` for command `set_theme`: invalid type: string \"blue\", expected \"light\" or \"dark\"");
  EXPECT_EQ(error_of(*call(app, "plugin:window|set_fullscreen")),
            "invalid args `fullscreen` for command `set_fullscreen`: command set_fullscreen missing required key "
            "fullscreen");
  EXPECT_TRUE(main->calls().empty());
  // Once the fake window is set to fail, its failure text reaches the caller unchanged.
  main->fail_with("the window is gone");
  EXPECT_EQ(error_of(*call(app, "plugin:window|minimize")), "the window is gone");
}

TEST(WindowCommands, answer_queries_as_json) {
  FakeApp app;
  app.add_window("main");
  app.add_window("tile-1");
  auto value = [&](const char* command, Json args = Json::object()) {
    return value_of(*call(app, std::string("plugin:window|") + command, args));
  };
  // The expected JSON fixes the wire shape: camelCase `workArea` and `scaleFactor`, each with
  // nested size and position. A point outside every monitor answers null.
  Json monitor = Json::parse(
      R"({"name":"FAKE-1","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},)"
      R"("workArea":{"size":{"width":1920,"height":1048},"position":{"x":0,"y":32}},"scaleFactor":1.0})");
  EXPECT_EQ(value("current_monitor"), monitor);
  EXPECT_EQ(value("primary_monitor"), monitor);
  EXPECT_EQ(value("available_monitors"), Json::array({monitor}));
  EXPECT_EQ(value("monitor_from_point", Json{{"x", 5000}, {"y", 1}}), Json());
  EXPECT_EQ(value("inner_size"), Json::parse(R"({"width":1600,"height":1000})"));
  EXPECT_EQ(value("outer_position"), Json::parse(R"({"x":160,"y":56})"));
  EXPECT_EQ(value("cursor_position"), Json::parse(R"({"x":10,"y":20})"));
  EXPECT_EQ(value("scale_factor"), Json(1.0));
  EXPECT_EQ(value("is_maximized"), Json(false));
  EXPECT_EQ(value("is_decorated"), Json(false));
  EXPECT_EQ(value("is_closable"), Json(true));
  EXPECT_EQ(value("is_minimizable"), Json(true));
  EXPECT_EQ(value("is_maximizable"), Json(true));
  EXPECT_EQ(value("title"), Json("Quorval"));
  EXPECT_EQ(value("theme"), Json("dark"));
  EXPECT_EQ(value("get_all_windows"), Json::array({"main", "tile-1"}));
}

// A tile id becomes the label "tile-<id>" and the URL "index.html?tile=<id>", followed by the
// query pairs percent-encoded. Space becomes `%20`, `&` becomes `%26` and `=` becomes `%3D`, so
// the symbol value cannot add a parameter of its own. Decorations and background throttling are
// off, and no minimum width is set.
TEST(WebviewCommands, open_a_tile_window_on_the_same_page_with_the_main_windows_look) {
  FakeApp app;
  app.add_window("main");
  auto reply = call(app, "plugin:webview|create_webview_window",
                    Json{{"tileId", "chart-1"}, {"title", "ES chart"}, {"width", 900}, {"height", 500},
                         {"query", {{"kind", "chart"}, {"symbol", "ES H5&x=1"}}}});
  EXPECT_EQ(value_of(*reply), Json::parse(R"({"label":"tile-chart-1"})"));
  ASSERT_EQ(app.created().size(), 1u);
  const auto config = app.created().at(0);
  EXPECT_EQ(config.label, "tile-chart-1");
  EXPECT_EQ(config.url, "index.html?tile=chart-1&kind=chart&symbol=ES%20H5%26x%3D1");
  EXPECT_EQ(config.title, "ES chart");
  EXPECT_EQ(config.width, 900);
  EXPECT_EQ(config.height, 500);
  EXPECT_FALSE(config.decorations);
  EXPECT_FALSE(config.background_throttling);
  EXPECT_TRUE(config.visible);
  EXPECT_FALSE(config.min_width.has_value());

  EXPECT_EQ(value_of(*call(app, "plugin:webview|get_all_webviews")),
            Json::parse(R"([{"label":"main","windowLabel":"main"},{"label":"tile-chart-1","windowLabel":"tile-chart-1"}])"));
  // Each refusal leaves the created count at 1. Refusals cover a reused id, ids containing a path,
  // space, "?", "&" or newline, a 65-character id, and a negative width.
  EXPECT_EQ(error_of(*call(app, "plugin:webview|create_webview_window", Json{{"tileId", "chart-1"}})),
            "a window labelled tile-chart-1 already exists");
  for (const std::string& id : std::vector<std::string>{"../x", "a b", "tile?x", "x&y", "x\n", std::string(65, 'a')})
    EXPECT_EQ(error_of(*call(app, "plugin:webview|create_webview_window", Json{{"tileId", id}})),
              "invalid tile id " + id + ": use at most 64 ASCII letters, digits, \"-\" and \"_\"");
  EXPECT_EQ(error_of(*call(app, "plugin:webview|create_webview_window", Json{{"tileId", "t"}, {"width", -1}})),
            "the window size must be a positive number of pixels");
  EXPECT_EQ(app.created().size(), 1u);

  // The empty id opens the window "tile-", which the grants let in like every tile window.
  EXPECT_EQ(value_of(*call(app, "plugin:webview|create_webview_window", Json{{"tileId", ""}})),
            Json::parse(R"({"label":"tile-"})"));
  ASSERT_EQ(app.created().size(), 2u);
  EXPECT_EQ(app.created().at(1).url, "index.html?tile=");
}

TEST(AppCommands, report_the_applications_identity) {
  FakeApp app;
  app.add_window("main");
  EXPECT_EQ(value_of(*call(app, "plugin:app|name")), Json("Quorval"));
  EXPECT_EQ(value_of(*call(app, "plugin:app|version")), Json("0.2.0"));
  EXPECT_EQ(value_of(*call(app, "plugin:app|identifier")), Json("app.quorval.desktop"));
  EXPECT_EQ(value_of(*call(app, "plugin:app|platform_version")), Json("1.0.0"));
  EXPECT_EQ(value_of(*call(app, "plugin:app|supports_multiple_windows")), Json(true));
}

// Each command for a missing feature answers a fixed sentence that names the feature.
TEST(BuiltinCommands, answer_every_granted_command_and_say_which_features_this_shell_lacks) {
  FakeApp app;
  app.add_window("main");
  const std::pair<const char*, const char*> cases[] = {
      {"plugin:menu|new", "this shell has no native menus"},
      {"plugin:tray|set_tooltip", "this shell has no system tray"},
      {"plugin:image|from_bytes", "this shell has no native images"},
      {"plugin:resources|close", "this shell has no native resources"},
      {"plugin:webview|internal_toggle_devtools", "this shell has no developer tools"},
      {"plugin:app|register_listener", "this shell has no native app listeners"},
      {"plugin:app|bundle_type", "this shell has no bundle type"},
      {"plugin:window|activity_name", "this shell has no window activities"},
  };
  for (const auto& [command, text] : cases) EXPECT_EQ(error_of(*call(app, command)), text) << command;

  // No granted command falls through to "not found".
  auto table = build_grant_table();
  ASSERT_TRUE(table.ok());
  for (const auto& [name, records] : table->allowed)
    EXPECT_NE(error_of(*call(app, name, Json::object())), "Command " + name + " not found");
}

}  // namespace
}  // namespace quorval::test
