// One IPC call after the origin and grant checks: the command, its decoded payload, the calling webview and
// the reply handle. Commands take it over whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/app/ipc.hpp"
#include "platform/util/json.hpp"
#include "platform/util/payload_reader.hpp"
#include "platform/util/result.hpp"

namespace quorval::ipc {

// A JSON value (normally an object of arguments), or the raw bytes of an "application/octet-stream" body.
using IpcPayload = Payload;

struct IpcCall {
  std::string command;
  IpcPayload payload;
  std::string window_label;
  std::string webview_label;
  platform::Reply reply;
};

// A value already written as compact JSON text in pieces, for a reply too large to build as a `Json` first.
using platform::JsonPieces;

// The answer to a call whose command, argument reading or answer needed more memory than the system gave.
inline constexpr std::string_view kNotEnoughMemory = "not enough memory to handle command {}";

// Answers the call with the value as JSON, or with the error text as one JSON string.
void answer(const platform::Reply& reply, const Result<Json>& result);
void answer(const platform::Reply& reply, Result<JsonPieces> result);
// Answers kNotEnoughMemory for `command`.
void answer_not_enough_memory(const platform::Reply& reply, std::string_view command);

}  // namespace quorval::ipc
