// One IPC call from a page, as the transport hands it to the application's IPC handler on the GUI thread.
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/util/byte_buffer.hpp"
#include "platform/util/json_fwd.hpp"
#include "platform/util/large_buffer.hpp"
#include "platform/util/result.hpp"

namespace quorval::platform {

class AppHandle;

// A JSON text in pieces, in order, each of which a transport may free once it has sent it on: a reply of tens
// of megabytes need not stay whole until the page has read the last of it.
using JsonPieces = std::vector<LargeBuffer>;

// Answers one call exactly once, with a JSON value or with an error text; may be used from any thread.
// Later answers are ignored. The transport posts the answer to the GUI thread; when the page has gone
// away meanwhile the answer is dropped.
class ReplyHandle {
 public:
  virtual ~ReplyHandle() = default;
  // Text that is not valid UTF-8 (a file name, a percent-decoded command name) is written with U+FFFD in
  // place of the invalid bytes, so writing the answer never fails.
  void resolve(const Json& value);
  // A value the caller has already written as compact JSON text, in pieces (a reply of tens of megabytes built
  // in place), sent as it stands.
  void resolve_pieces(JsonPieces json) {
    answer_once([&] { send_pieces(true, std::move(json)); });
  }
  void reject(const std::string& text);
  bool answered() const { return answered_.load(); }

 protected:
  // `body` is JSON text: the value, or the error text as one JSON string.
  virtual void send(bool ok, std::string body) = 0;
  // The same text in pieces. A transport that can free each piece once it has sent it on takes them as they
  // are; by default they are joined into one text.
  virtual void send_pieces(bool ok, JsonPieces body) {
    std::string joined;
    std::size_t size = 0;
    for (const auto& piece : body) size += piece.size();
    joined.reserve(size);
    for (const auto& piece : body) joined += piece.view();
    body.clear();
    send(ok, std::move(joined));
  }

 private:
  // Runs `send_answer` for the first answer only. Writing or joining the answer's text may need more memory
  // than the system gives; nothing has gone out then, so the call counts as unanswered again and the caller may
  // answer with an error text.
  template <class Send>
  void answer_once(Send send_answer) {
    if (answered_.exchange(true)) return;
    try {
      send_answer();
    } catch (const std::bad_alloc&) {
      answered_.store(false);
      throw;
    }
  }

  std::atomic<bool> answered_{false};
};

using Reply = std::shared_ptr<ReplyHandle>;

// HTTP statuses of the IPC scheme's response, which tell the page's client a value from an error.
inline constexpr int kIpcStatusValue = 200;
inline constexpr int kIpcStatusError = 400;

// The body of one call, read on demand. The transport hands a call over with its headers only; the handler
// reads the body once it has admitted the call (origin, grant), so a refused call's body is never read.
class IpcBody {
 public:
  virtual ~IpcBody() = default;
  // The whole body: exactly the length the request announced when it announced one. Called at most once,
  // on the GUI thread, during the handler's call.
  virtual Result<ByteBuffer> read() = 0;
};

struct IpcRequest {
  std::string command;       // the command name, percent-decoded from the request path
  std::string method;        // "POST" from the page's client
  std::string origin;        // the Origin header as sent; empty when absent
  std::string content_type;  // the Content-Type header; empty when absent
  std::unique_ptr<IpcBody> body;  // null for a request without a body
  std::string window_label;
  std::string webview_label;
  Reply reply;
};

// The application's handler of every IPC call (origin check, grant check, built-in commands, dispatcher).
// Called on the GUI thread.
class IpcHandler {
 public:
  virtual ~IpcHandler() = default;
  virtual void handle(AppHandle& app, IpcRequest request) = 0;
};

}  // namespace quorval::platform
