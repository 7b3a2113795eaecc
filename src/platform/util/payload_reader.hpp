// Reading a call's body into its payload, and writing a payload member back out as JSON text.
#pragma once

#include <string>
#include <string_view>

#include "lib/ipc/call.hpp"
#include "platform/util/byte_buffer.hpp"
#include "platform/util/result.hpp"

namespace quorval::ipc {

inline constexpr std::string_view kInvalidJsonPayload = "invalid JSON payload for command {}: syntax error at byte {}";
inline constexpr std::string_view kJsonPayloadTooDeep =
    "invalid JSON payload for command {}: nested more than {} levels deep at byte {}";
inline constexpr std::string_view kBytesContentType = "application/octet-stream";

// The payload of a call: the raw bytes for an "application/octet-stream" body, otherwise the body read as
// JSON (an empty body is an empty object), nested at most kMaxJsonDepth deep. The body is taken over, so a
// JSON body is freed once read.
Result<IpcPayload> decode_payload(std::string_view command, std::string_view content_type, ByteBuffer body);

// The "payload" member of an event command's arguments written as compact JSON text, null when absent. A
// payload comes from a page, so it has passed the reader's depth bound.
std::string event_payload_text(const IpcPayload& payload);

}  // namespace quorval::ipc
