/*
 * Drives the shell's real IPC handler against a FakeApp for the IPC tests. A request is built with
 * page_call around a FakeIpcBody, its headers are taken from CallOptions, and it is handled. The
 * RecordingReply is then returned for value_of or error_of to read.
 */
#include "ipc_test_support.hpp"
#include "platform/util/json.hpp"

#include <gtest/gtest.h>

namespace quorval::test {

platform::IpcHandler& shell_handler() {
  // The static is set up on the first call and shared by every later test in the process.
  static std::shared_ptr<platform::IpcHandler> handler = [] {
    auto table = ipc::build_grant_table();
    EXPECT_TRUE(table.ok());
    return ipc::make_ipc_handler(std::move(table).value());
  }();
  return *handler;
}

std::shared_ptr<RecordingReply> call_raw(FakeApp& app, const std::string& command, const std::string& body,
                                         const CallOptions& options) {
  auto reply = RecordingReply::make();
  auto request = page_call(command, std::make_unique<FakeIpcBody>(body, options.body_reads), reply);
  request.origin = options.origin;
  request.content_type = options.content_type;
  request.window_label = options.window;
  // The webview label is set to the window label, as a window's own webview would have.
  request.webview_label = options.window;
  shell_handler().handle(app, std::move(request));
  return reply;
}

std::shared_ptr<RecordingReply> call(FakeApp& app, const std::string& command, const Json& args,
                                     const CallOptions& options) {
  // The arguments are written out with dump, so call is call_raw with JSON text.
  return call_raw(app, command, args.dump(), options);
}

Json value_of(const RecordingReply& reply) {
  auto answer = reply.answer();
  EXPECT_TRUE(answer.has_value()) << "the call was not answered";
  if (!answer) return Json();
  EXPECT_TRUE(answer->ok) << "the call failed with " << answer->body;
  return Json::parse(answer->body);
}

std::string error_of(const RecordingReply& reply) {
  auto answer = reply.answer();
  // Sentinel texts let tests compare every outcome as a string.
  if (!answer) return "<unanswered>";
  if (answer->ok) return "<resolved>";
  // A rejection body is a JSON string, parsed back to its text.
  return Json::parse(answer->body).get<std::string>();
}

}  // namespace quorval::test
