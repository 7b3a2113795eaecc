// Reading an IPC call's body from the transport's stream: straight into a buffer of the announced length, or,
// without one, into a buffer that grows with what arrives; bounded either way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/util/byte_buffer.hpp"
#include "platform/util/result.hpp"

namespace quorval::platform {

inline constexpr std::string_view kIpcBodyTooLarge = "the IPC request body is larger than the limit of {} bytes";
inline constexpr std::string_view kIpcBodyShort = "the IPC request body ended after {} of its {} bytes";
inline constexpr std::string_view kIpcBodyLong = "the IPC request body is longer than the {} bytes it announced";
inline constexpr std::string_view kIpcBodyUnreadable = "the IPC request body could not be read: {}";
inline constexpr std::string_view kIpcBodyNoMemory = "not enough memory to read the IPC request body";

// The largest body a call may have: far above what any command takes (a file saved from the page comes as
// Base64 in one argument), and a bound on what a page can make the shell hold.
inline constexpr std::uint64_t kMaxIpcBodyBytes = std::uint64_t{1} << 30;

// Fills `into` with up to `size` bytes of the body and answers how many, 0 at its end; or the stream's error.
using IpcBodyRead = std::function<Result<std::size_t>(std::uint8_t* into, std::size_t size)>;

// With an announced length: room for exactly that many bytes, not cleared, filled by as many reads as the
// stream needs; a body that ends early or goes on past it is an error. Without one: room that grows by
// doubling with what arrives. A body past `limit` is an error before more than `limit` bytes are held.
Result<ByteBuffer> read_ipc_body(std::optional<std::uint64_t> announced, const IpcBodyRead& read,
                                 std::uint64_t limit = kMaxIpcBodyBytes);

}  // namespace quorval::platform
