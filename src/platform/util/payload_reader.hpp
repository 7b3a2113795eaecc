// Reading the body of a page's call into its payload: the raw bytes, or one JSON value nested at most
// kMaxJsonDepth deep. It sits beside the JSON writer, with which it shares the scanning of plain text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A member's string at least this long, without escapes, stays in the body it came in rather than being copied
// out: a file saved from the page comes as Base64 in one argument of up to most of a gigabyte.
inline constexpr std::size_t kKeptTextMinimum = 64 * 1024;

using Bytes = std::vector<std::uint8_t>;

// A JSON value (normally an object of arguments), or the raw bytes of an "application/octet-stream" body.
// The long strings of an object's members (kKeptTextMinimum) may be kept in the body they were read from, which
// the payload then holds: the JSON value has null in their place (in their order), and the argument readers
// find them with `kept_text`.
class Payload : public std::variant<Json, Bytes> {
 public:
  using variant::variant;

  // The string of member `key` when it was kept in the body: valid while the payload is.
  std::optional<std::string_view> kept_text(std::string_view key) const;
  // The same member as a JSON string, made on first use and kept with the payload (for the readers of other
  // kinds of value, which take a JSON value); null when `key` was not kept.
  const Json* kept_member(std::string_view key) const;
  // The whole value with the kept strings in their places (a copy).
  Json whole_json() const;

  struct Kept;

 private:
  friend Result<Payload> decode_payload(std::string_view, std::string_view, ByteBuffer);
  std::shared_ptr<Kept> kept_;
};

// The payload of a call: the raw bytes for an "application/octet-stream" body, otherwise the body read as
// JSON (an empty body is an empty object), nested at most kMaxJsonDepth deep. The body is taken over: a JSON
// body is freed once read, unless long strings of it are kept (see Payload). `command` names the call in the
// error texts.
Result<Payload> decode_payload(std::string_view command, std::string_view content_type, ByteBuffer body);

}  // namespace quorval
