// Calls through the real IPC handler with a fake application, as the transport would make them.
#pragma once

#include <memory>
#include <string>

#include "lib/ipc/handler.hpp"
#include "platform/app/schemes.hpp"
#include "support/fake_app.hpp"

namespace quorval::test {

struct CallOptions {
  std::string window = "main";
  std::string origin = std::string(platform::kAppOrigin);
  std::string content_type = "application/json";
  std::shared_ptr<int> body_reads = std::make_shared<int>(0);  // counts the reads of the call's body
};

// The handler with the shell's grant table, built once.
platform::IpcHandler& shell_handler();

// Makes one call with `body` as the raw request body and returns its reply handle.
std::shared_ptr<RecordingReply> call_raw(FakeApp& app, const std::string& command, const std::string& body,
                                         const CallOptions& options = {});
// Makes one call with `args` written as JSON.
std::shared_ptr<RecordingReply> call(FakeApp& app, const std::string& command, const Json& args = Json::object(),
                                     const CallOptions& options = {});

// The value of a resolved call (fails the test when it was rejected or not answered).
Json value_of(const RecordingReply& reply);
// The error text of a rejected call, or "<resolved>" / "<unanswered>".
std::string error_of(const RecordingReply& reply);

}  // namespace quorval::test
