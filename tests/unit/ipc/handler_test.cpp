#include <gtest/gtest.h>

#include "ipc_test_support.hpp"

namespace quorval::ipc {
namespace {

using testing::call_raw;
using testing::CallOptions;
using testing::error_of;
using testing::FakeApp;

TEST(IpcHandler, checks_origin_and_grants_before_reading_the_payload) {
  FakeApp app;
  app.add_window("main");
  // A body that is not JSON is only looked at once the call is allowed.
  EXPECT_EQ(error_of(*call_raw(app, "plugin:window|set_size", "{{{")),
            "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(error_of(*call_raw(app, "quit", "{{{", CallOptions{.origin = "https://evil.example"})),
            "Command quit not allowed by ACL");
  EXPECT_EQ(error_of(*call_raw(app, "quit", "{{{")), "invalid JSON payload for command quit: syntax error at byte 2");
  EXPECT_TRUE(app.exit_requests().empty());
}

TEST(IpcHandler, reads_the_body_as_bytes_only_for_an_octet_stream) {
  FakeApp app;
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
  EXPECT_EQ(error_of(*reply), "Command bad\xEF\xBF\xBDname not found");
}

}  // namespace
}  // namespace quorval::ipc
