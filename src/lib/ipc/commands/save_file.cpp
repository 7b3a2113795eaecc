/*
 * Decodes save_file's Base64 content before any dialog opens. Then, as a task, it waits for the
 * save dialog and writes the bytes to the chosen path on the blocking pool. The task owns the
 * decoded buffer until the write. write_saved_file opens the path through open_chosen_file, so a
 * pipe or device is written against a deadline.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "lib/ipc/commands/chosen_file.hpp"
#include "lib/ipc/commands/file_commands.hpp"
#include "platform/util/base64.hpp"
#include "platform/util/system_error.hpp"
#include "platform/util/fmt.hpp"
#include "platform/util/unique_fd.hpp"
#include "platform/util/utf8.hpp"

namespace quorval::ipc {

// The buffer is sized by decoded_size before decoding. Once decode_into reports no fault, grow
// marks the whole capacity as content.
Result<LargeBuffer> decode_saved_content(std::string_view data_base64) {
  LargeBuffer bytes(base64::decoded_size(data_base64));
  std::span<std::uint8_t> room(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.capacity());
  if (auto fault = base64::decode_into(data_base64, room))
    return err(format(kInvalidPayload, base64::describe_for_payload(*fault)));
  bytes.grow(bytes.capacity());
  return bytes;
}

Result<void> write_saved_file(const std::string& path, std::span<const std::uint8_t> bytes,
                              std::chrono::milliseconds wait) {
  auto failed = [&](const std::string& reason) { return err(format(kCouldNotWrite, lossy_utf8(path), reason)); };
  // O_TRUNC empties an existing file before any byte is written, so a failure from here on leaves
  // it shortened.
  auto file = open_chosen_file(path, O_WRONLY | O_CREAT | O_TRUNC, wait, 0666);
  if (!file) return failed(os_error_text(file.error()));
  // The deadline is empty for a regular file, and set for a pipe or device by open_chosen_file.
  if (auto written = write_all(file->fd.get(), bytes, file->deadline); !written)
    return failed(os_error_text(written.error()));
  // A file system may report a failed write only when the file is closed. An interrupted close has still
  // closed the file on Linux, and the data went to it: that is no failure.
  if (file->fd.close_now() != 0 && errno != EINTR) return failed(os_error_text(errno));
  return ok();
}

tasks::Task<Result<Json>> save_file(platform::AppHandle& app, platform::SaveDialogRequest request, LargeBuffer bytes) {
  return save_file(app.tasks(), app.file_dialogs(), std::move(request), std::move(bytes));
}

tasks::Task<Result<Json>> save_file(std::shared_ptr<tasks::TaskRuntime> runtime,
                                    std::shared_ptr<platform::FileDialogs> dialogs,
                                    platform::SaveDialogRequest request, LargeBuffer bytes) {
  // Named before the co_await (see run_blocking).
  auto ask = [dialogs = std::move(dialogs), request = std::move(request)](auto done) mutable {
    dialogs->save(request, std::move(done));
  };
  auto choosing = tasks::await_completion<platform::SaveDialogAnswer>(std::move(ask));
  auto path = co_await std::move(choosing);
  if (!path) co_return std::move(path).error();
  // An empty answer means the user cancelled: the reply is false, and nothing is written.
  if (!*path) co_return Json(false);
  auto write = [path = std::move(**path), bytes = std::move(bytes)]() -> Result<Json> {
    if (auto written = write_saved_file(path, bytes.bytes()); !written) return std::move(written).error();
    return Json(true);
  };
  auto writing = tasks::run_blocking(std::move(runtime), std::move(write));
  co_return co_await std::move(writing);
}

}  // namespace quorval::ipc
