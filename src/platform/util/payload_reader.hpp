// Reading the body of a page's call into its payload: the raw bytes, or one JSON value nested at most
// kMaxJsonDepth deep. It sits beside the JSON writer, with which it shares the scanning of plain text.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/util/byte_buffer.hpp"
#include "platform/util/json.hpp"
#include "platform/util/result.hpp"

namespace quorval {

inline constexpr std::string_view kInvalidJsonPayload = "invalid JSON payload for command {}: syntax error at byte {}";
inline constexpr std::string_view kJsonPayloadTooDeep =
    "invalid JSON payload for command {}: nested more than {} levels deep at byte {}";
inline constexpr std::string_view kBytesContentType = "application/octet-stream";

// A JSON value (normally an object of arguments), or the raw bytes of an "application/octet-stream" body.
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<Json, Bytes>;

// The payload of a call: the raw bytes for an "application/octet-stream" body, otherwise the body read as
// JSON (an empty body is an empty object), nested at most kMaxJsonDepth deep. The body is taken over, so a
// JSON body is freed once read. `command` names the call in the error texts.
Result<Payload> decode_payload(std::string_view command, std::string_view content_type, ByteBuffer body);

}  // namespace quorval
