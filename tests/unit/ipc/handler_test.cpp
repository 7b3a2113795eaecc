/*
 * Drives the shell's IPC handler end to end through call and call_raw and checks the order in
 * which it treats a request. The grant check comes first and uses only the headers, then the body
 * is read and parsed, then the command is dispatched, and every call is answered exactly once.
 * Other tests check how the content type chooses bytes or JSON, the nesting bound on parsed JSON,
 * and how an unreadable body or a command name that is not UTF-8 comes back as error text.
 */
#include <gtest/gtest.h>

#include "ipc_test_support.hpp"
#include "platform/util/json.hpp"

namespace quorval::test {

using namespace quorval::ipc;
namespace {

using test::call_raw;
using test::CallOptions;
using test::error_of;
using test::FakeApp;
using test::RecordingReply;

TEST(IpcHandler, admits_a_call_from_its_headers_and_never_reads_a_refused_calls_body) {
  FakeApp app;
  app.add_window("main");
  struct Case {
    const char* command;
    CallOptions options;
    const char* answer;
    int reads;
  };
  // "{{{" is not JSON, so a read shows up only as a parse error. The refused cases report zero
  // reads, which shows the decision came from command, origin and window alone.
  const Case cases[] = {
      {"plugin:window|set_size", {}, "Command plugin:window|set_size not allowed by ACL", 0},
      {"quit", {.origin = "https://evil.example"}, "Command quit not allowed by ACL", 0},
      {"quit", {.origin = ""}, "Command quit not allowed by ACL", 0},
      {"plugin:window|minimize", {.window = "other"}, "Command plugin:window|minimize not allowed by ACL", 0},
      // A body that is not JSON is only looked at once the call is allowed, and then read once.
      {"quit", {}, "invalid JSON payload for command quit: syntax error at byte 2", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(*call_raw(app, c.command, "{{{", c.options)), c.answer) << c.command;
    // body_reads is a shared counter handed to the FakeIpcBody, so the count is still readable
    // after the call.
    EXPECT_EQ(*c.options.body_reads, c.reads) << c.command;
  }
  EXPECT_TRUE(app.exit_requests().empty());
}

TEST(IpcHandler, answers_a_body_that_cannot_be_read_with_its_text) {
  class UnreadableBody final : public platform::IpcBody {
   public:
    Result<ByteBuffer> read() override { return err("the IPC request body ended after 3 of its 9 bytes"); }
  };
  FakeApp app;
  auto reply = RecordingReply::make();
  // The request is built by hand because call_raw always supplies a FakeIpcBody. Here the read
  // itself fails, and its text becomes the rejection before quit can run.
  platform::IpcRequest request{.command = "quit", .method = "POST", .origin = std::string(platform::kAppOrigin),
                               .content_type = "application/json", .body = std::make_unique<UnreadableBody>(),
                               .window_label = "main", .webview_label = "main", .reply = reply};
  test::shell_handler().handle(app, std::move(request));
  EXPECT_EQ(error_of(*reply), "the IPC request body ended after 3 of its 9 bytes");
  EXPECT_TRUE(app.exit_requests().empty());
}

// A page's payload nested far past any real message once crashed the shell when its event was written back
// out; it is refused where the body is read, and the shell goes on serving its windows.
TEST(IpcHandler, refuses_json_nested_past_the_bound_and_keeps_serving) {
  FakeApp app;
  app.add_window("main");
  app.add_window("tile-1");
  // A listener on tile-1 is registered first, so an emit that got through would show up in
  // delivered.
  ASSERT_EQ(error_of(*call(app, "plugin:event|listen", {{"event", "deep"}, {"handler", 1}},
                           CallOptions{.window = "tile-1"})),
            "<resolved>");
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  const std::string prefix = R"({"event":"deep","target":"tile-1","payload":)";
  for (const char* command : {"plugin:event|emit", "plugin:event|emit_to"}) {
    // Both emit commands are refused while the body is parsed, and the offset is counted from the
    // start of the whole body.
    auto reply = call_raw(app, command, prefix + nested + "}");
    EXPECT_EQ(error_of(*reply), std::string("invalid JSON payload for command ") + command +
                                    ": nested more than 128 levels deep at byte " +
                                    std::to_string(prefix.size() + 128));
  }
  EXPECT_TRUE(app.delivered().empty());

  // 128 levels, the outermost object counted, are read and delivered whole.
  const std::string deepest = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(error_of(*call_raw(app, "plugin:event|emit", R"({"event":"deep","payload":)" + deepest + "}")),
            "<resolved>");
  ASSERT_EQ(app.delivered().size(), 1u);
  // The delivered script holds the event name followed by the payload unchanged.
  EXPECT_NE(app.delivered()[0].second.find("\"deep\"," + deepest + ")"), std::string::npos);
  // A later call still resolves, so the refused bodies left the handler serving.
  EXPECT_EQ(error_of(*call(app, "plugin:app|version")), "<resolved>");
}

TEST(IpcHandler, reads_the_body_as_bytes_only_for_an_octet_stream) {
  FakeApp app;
  // The media type is compared without regard to case, and its parameters are ignored. Only
  // octet-stream is read as bytes; anything else, the empty type included, goes as JSON. notify
  // resolves only when it gets JSON, which gives the check in the loop below.
  const std::pair<const char*, const char*> cases[] = {
      {"application/octet-stream", "bytes"},
      {"Application/Octet-Stream; charset=binary", "bytes"},
      {"application/json", "json"},
      {"application/json; charset=utf-8", "json"},
      {"", "json"},
      {"text/plain", "json"},
  };
  for (const auto& [type, kind] : cases) {
    auto reply = call_raw(app, "notify", R"({"title":"t"})", CallOptions{.content_type = type});
    std::string got = error_of(*reply) == "<resolved>" ? "json" : "bytes";
    EXPECT_EQ(got, kind) << type;
  }
}

TEST(IpcHandler, answers_every_call_exactly_once) {
  FakeApp app;
  app.add_window("main");
  app.recording_opener().fail_with("no launcher");
  struct Case {
    const char* command;
    const char* body;
    CallOptions options;
  };
  // The cases cover success, an ACL refusal, an unknown command, malformed JSON, a failing
  // launcher and a wrong argument shape.
  const Case cases[] = {
      {"quit", "{}", {}},
      {"notify", R"({"title":"t"})", {}},
      {"notify", "{}", {}},
      {"open_external", R"({"url":"https://x"})", {}},
      {"open_external", R"({"url":"file:///x"})", {}},
      {"nothing", "{}", {}},
      {"quit", "{", {}},
      {"quit", "{}", {.origin = ""}},
      {"plugin:window|minimize", "{}", {}},
      {"plugin:window|minimize", "{}", {.window = "other"}},
      {"plugin:app|name", "[]", {}},
      {"plugin:menu|new", "{}", {}},
  };
  for (const auto& c : cases) {
    auto reply = call_raw(app, c.command, c.body, c.options);
    EXPECT_EQ(reply->sends(), 1) << c.command << " " << c.body;
    // A second answer from a confused caller is ignored.
    reply->resolve(Json(1));
    reply->reject("again");
    EXPECT_EQ(reply->sends(), 1) << c.command;
  }
}

TEST(IpcHandler, writes_an_error_text_with_invalid_utf8_as_valid_json) {
  FakeApp app;
  auto reply = call_raw(app, std::string("bad\xff") + "name", "{}");
  // The 0xFF byte comes back as U+FFFD (EF BF BD), so the rejection stays valid JSON that error_of
  // can parse.
  EXPECT_EQ(error_of(*reply), "Command bad\xEF\xBF\xBDname not found");
}

}  // namespace
}  // namespace quorval::test
