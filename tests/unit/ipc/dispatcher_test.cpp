/*
 * Tests the dispatcher's own commands through a `FakeApp`. Names must match exactly. `quit`
 * records an exit request, `notify` shows through a recording notifier, and `open_external` hands
 * permitted URLs to a recording opener. `runtime_connection` and the update commands read managed
 * state: the sidecar supervisor or the pending update. Most tests also check that each reply is
 * sent exactly once and that a refused command leaves no trace in the app.
 */
#include <gtest/gtest.h>

#include "ipc_test_support.hpp"
#include "lib/ipc/dispatcher.hpp"
#include "platform/util/json.hpp"
#include "sidecar/supervisor.hpp"
#include "updates/pending_update.hpp"

namespace quorval::test {

using namespace quorval::ipc;
namespace {

using test::call;
using test::call_raw;
using test::CallOptions;
using test::error_of;
using test::FakeApp;
using test::RecordingNotifier;
using test::value_of;

// The command list has a fixed order. Matching is exact, so a change of case, a surrounding space,
// a prefix, a suffix, a newline, a hyphen or an empty name each give "not found" with one send. No
// exit, notification or opened URL follows.
TEST(Dispatcher, knows_its_commands_only_by_their_exact_names) {
  EXPECT_EQ(dispatcher_commands(),
            (std::vector<std::string_view>{"quit", "notify", "open_external", "update_install", "pick_files",
                                           "save_file", "runtime_connection", "update_check", "update_download"}));
  FakeApp app;
  for (const char* name : {"Quit", "quit ", " quit", "QUIT", "qui", "quitx", "notify\n", "open-external", ""}) {
    auto reply = call(app, name, Json{{"title", "t"}, {"url", "https://x"}});
    EXPECT_EQ(error_of(*reply), std::string("Command ") + name + " not found") << name;
    EXPECT_EQ(reply->sends(), 1);
  }
  EXPECT_TRUE(app.exit_requests().empty());
  EXPECT_TRUE(app.recording_notifier().shown().empty());
  EXPECT_TRUE(app.recording_opener().opened().empty());
}

// `quit` reads no arguments, so an empty raw body is answered too.
TEST(Dispatcher, quit_asks_for_exit_code_0_and_answers_null) {
  FakeApp app;
  auto reply = call(app, "quit");
  EXPECT_EQ(value_of(*reply), Json(nullptr));
  EXPECT_EQ(app.exit_requests(), std::vector<int>{0});
  // No payload members are needed: an empty body serves too.
  auto again = call_raw(app, "quit", "");
  EXPECT_EQ(value_of(*again), Json(nullptr));
}

// A missing or null body is shown as "". Extra keys such as `urgency` and `icon` are neither
// refused nor shown. A fresh app per case keeps `shown()` to one entry.
TEST(Dispatcher, notify_shows_title_and_optional_body_and_answers_true) {
  struct Case {
    Json args;
    RecordingNotifier::Shown shown;
  };
  const Case cases[] = {
      {Json{{"title", "Filled"}, {"body", "ES 5010.25"}}, {"Filled", "ES 5010.25"}},
      {Json{{"title", "No body"}}, {"No body", ""}},
      {Json{{"title", "Null body"}, {"body", nullptr}}, {"Null body", ""}},
      {Json{{"title", ""}}, {"", ""}},
      {Json{{"title", "Extra"}, {"urgency", "critical"}, {"icon", "/etc/passwd"}}, {"Extra", ""}},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto reply = call(app, "notify", c.args);
    EXPECT_EQ(value_of(*reply), Json(true)) << c.args.dump();
    EXPECT_EQ(app.recording_notifier().shown(), std::vector<RecordingNotifier::Shown>{c.shown}) << c.args.dump();
  }
}

// Reader errors and payload parse errors both stop the command before anything is shown. A
// `text/plain` body is still parsed as JSON, unlike `application/octet-stream`, which becomes a
// bytes payload. The parse error reports a byte position.
TEST(Dispatcher, notify_with_an_unreadable_argument_shows_nothing) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string text;
  };
  const Case cases[] = {
      {"{}", "application/json",
       "invalid args `title` for command `notify`: command notify missing required key title"},
      {R"({"body":"b"})", "application/json",
       "invalid args `title` for command `notify`: command notify missing required key title"},
      {R"({"title":5})", "application/json",
       "invalid args `title` for command `notify`: invalid type: integer `5`, expected a string"},
      {R"({"title":"t","body":false})", "application/json",
       "invalid args `body` for command `notify`: invalid type: boolean `false`, expected a string"},
      {"title", "application/octet-stream",
       "invalid args `title` for command `notify`: command notify expected a value for key title but the IPC call "
       "used a bytes payload"},
      {R"({"title":)", "application/json", "invalid JSON payload for command notify: syntax error at byte 10"},
      {"not json", "text/plain", "invalid JSON payload for command notify: syntax error at byte 2"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto reply = call_raw(app, "notify", c.body, CallOptions{.content_type = c.content_type});
    EXPECT_EQ(error_of(*reply), c.text) << c.body;
    EXPECT_EQ(reply->sends(), 1);
    EXPECT_TRUE(app.recording_notifier().shown().empty()) << c.body;
  }
}

TEST(Dispatcher, open_external_hands_http_https_and_mailto_urls_over_as_received) {
  for (const char* url : {"https://quorval.app/docs", "http://127.0.0.1:8080/x", "mailto:desk@quorval.app",
                          "HTTPS://Example.com", "MailTo:Someone@Example.com", "mailto:", "http://", "https://"}) {
    FakeApp app;
    auto reply = call(app, "open_external", Json{{"url", url}, {"body", "ignored"}});
    EXPECT_EQ(value_of(*reply), Json(nullptr)) << url;
    EXPECT_EQ(app.recording_opener().opened(), std::vector<std::string>{url});
  }
}

// These cases show that http and https need "://" right at the start and mailto needs its colon.
// Leading whitespace, a prefix such as "x", one slash or a missing colon all refuse. The message
// quotes the URL as received, even when it is empty.
TEST(Dispatcher, open_external_refuses_every_other_url_naming_it_as_received) {
  for (const char* url : {"", " https://x", "file:///etc/passwd", "javascript:alert(1)", "https:/x", "http:x",
                          "ftp://host/file", "mailto", "tel:+1555", "\thttp://x", "xhttps://x", "HTTPS:/"}) {
    FakeApp app;
    auto reply = call(app, "open_external", Json{{"url", url}});
    EXPECT_EQ(error_of(*reply),
              std::string("refusing to open ") + url + ": only http, https and mailto URLs are allowed");
    EXPECT_TRUE(app.recording_opener().opened().empty()) << url;
  }
}

// An opener failure passes through unchanged. A URL under another key counts as a missing `url`.
TEST(Dispatcher, open_external_passes_the_openers_failure_on_and_needs_its_url) {
  FakeApp app;
  app.recording_opener().fail_with("failed to start xdg-open: No such file or directory");
  EXPECT_EQ(error_of(*call(app, "open_external", Json{{"url", "https://x"}})),
            "failed to start xdg-open: No such file or directory");
  EXPECT_EQ(error_of(*call(app, "open_external", Json{{"href", "https://x"}})),
            "invalid args `url` for command `open_external`: command open_external missing required key url");
}

// The supervisor starts in `Starting`. The call stays unanswered until `Ready` is published, then
// answers port and token as JSON, with the quote in the token escaped. A later call after `Failed`
// answers with the failure text.
TEST(Dispatcher, runs_runtime_connection_on_a_task_and_answers_from_it_once_the_runtime_is_ready) {
  FakeApp app;
  auto supervisor = sidecar::SidecarSupervisor::create(sidecar::LaunchConfig{}, sidecar::Starting{});
  ASSERT_TRUE(app.states().manage(supervisor));
  // Any payload serves: the command reads nothing from it, not even a bytes body.
  auto reply = call_raw(app, "runtime_connection", "raw", CallOptions{.content_type = "application/octet-stream"});
  EXPECT_FALSE(reply->answer().has_value());  // the task waits while the runtime starts, the GUI thread does not
  sidecar::publish_status(supervisor, sidecar::Ready{4242, "tok\"en"});
  auto answer = reply->wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->body, R"({"port":4242,"token":"tok\"en"})");
  EXPECT_EQ(reply->sends(), 1);

  sidecar::publish_status(supervisor, sidecar::Failed{"quorval-runtime not found"});
  auto failed = call(app, "runtime_connection");
  ASSERT_TRUE(failed->wait().has_value());
  EXPECT_EQ(error_of(*failed), "quorval-runtime not found");
}

// With no supervisor managed, the error names the `sidecar` parameter the command needs.
TEST(Dispatcher, names_the_missing_state_when_runtime_connection_finds_no_supervisor) {
  FakeApp app;
  auto reply = call(app, "runtime_connection");
  ASSERT_TRUE(reply->wait().has_value());
  EXPECT_EQ(error_of(*reply), "state not registered for parameter `sidecar` of command `runtime_connection`");
}

// Each case uses a fresh app: first a call with no state, then a call after an empty
// `PendingUpdate` is managed. None of the calls restarts the app.
TEST(Dispatcher, routes_the_update_commands_to_the_pending_update_state) {
  // Without the state each command names it; with an empty one, install answers inline and download from its
  // task. Any payload serves: none of them reads one.
  struct Case {
    const char* command;
    const char* without_state;
    const char* with_empty_state;
  } cases[] = {
      {"update_install", "state not registered for parameter `pending` of command `update_install`",
       "no update has been downloaded"},
      {"update_download", "state not registered for parameter `pending` of command `update_download`",
       "no update has been found"},
      {"update_check", "state not registered for parameter `pending` of command `update_check`",
       "the updater component is not registered"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto missing = call_raw(app, c.command, "raw", CallOptions{.content_type = "application/octet-stream"});
    ASSERT_TRUE(missing->wait().has_value()) << c.command;
    EXPECT_EQ(error_of(*missing), c.without_state);
    ASSERT_TRUE(app.states().manage(updates::PendingUpdate{}));
    auto empty = call(app, c.command);
    ASSERT_TRUE(empty->wait().has_value()) << c.command;
    EXPECT_EQ(error_of(*empty), c.with_empty_state);
    EXPECT_EQ(empty->sends(), 1);
    EXPECT_EQ(app.restarts(), 0);
  }
}

}  // namespace
}  // namespace quorval::test
