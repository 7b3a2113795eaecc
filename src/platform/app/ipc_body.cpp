/*
 * An announced length above the limit is refused before anything is allocated. The code then picks
 * the reader by whether a length was announced, and turns a failed allocation in either reader
 * into the no-memory error.
 */
#include "platform/app/ipc_body.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "platform/util/fmt.hpp"

namespace quorval::platform {
namespace {

constexpr std::size_t kFirstRoom = 64 * 1024;

Result<ByteBuffer> read_announced(std::uint64_t length, const IpcBodyRead& read) {
  ByteBuffer body(static_cast<std::size_t>(length));
  while (body.room_size() > 0) {
    std::size_t got = QV_TRY(read(body.room(), body.room_size()));
    // A read of 0 before the buffer is full means the stream ended early; for example, 10 of 100
    // bytes gives "ended after 10 of its 100 bytes".
    if (got == 0) return err(format(kIpcBodyShort, std::to_string(body.size()), std::to_string(length)));
    body.wrote(got);
  }
  // One more read must find the end, so a body is never taken for whole when it is not.
  std::uint8_t beyond;
  if (QV_TRY(read(&beyond, 1)) != 0) return err(format(kIpcBodyLong, std::to_string(length)));
  return body;
}

Result<ByteBuffer> read_unannounced(const IpcBodyRead& read, std::uint64_t limit) {
  ByteBuffer body;
  for (;;) {
    if (body.room_size() == 0) {
      if (body.size() >= limit) {
        // Full up to the limit: the body may still end here.
        std::uint8_t beyond;
        if (QV_TRY(read(&beyond, 1)) == 0) return body;
        return err(format(kIpcBodyTooLarge, std::to_string(limit)));
      }
      // The room starts at 64 KiB and doubles, capped at the limit. With a 100 KiB limit, the
      // steps are 64 KiB and then 100 KiB, followed by the one-byte probe above.
      auto room = std::max<std::uint64_t>(kFirstRoom, std::uint64_t{body.size()} * 2);
      body.grow_to(static_cast<std::size_t>(std::min(room, limit)));
    }
    std::size_t got = QV_TRY(read(body.room(), body.room_size()));
    if (got == 0) return body;
    body.wrote(got);
  }
}

}  // namespace

Result<ByteBuffer> read_ipc_body(std::optional<std::uint64_t> announced, const IpcBodyRead& read,
                                 std::uint64_t limit) {
  if (announced && *announced > limit) return err(format(kIpcBodyTooLarge, std::to_string(limit)));
  try {
    return announced ? read_announced(*announced, read) : read_unannounced(read, limit);
  } catch (const std::bad_alloc&) {
    return err(std::string(kIpcBodyNoMemory));
  }
}

}  // namespace quorval::platform
