// The bodies of pick_files and save_file. Each is a task on the task runtime that asks the file-dialog component
// for its dialog and is suspended until the user answers, holding no thread meanwhile; only the reading or
// writing after it goes to the blocking pool. So open dialogs keep no other command waiting.
// The functions that take the application handle find what the task needs and return the task; the task
// itself holds the runtime and the dialog component by shared ownership, never the handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/ipc/call.hpp"
#include "lib/ipc/commands/chosen_file.hpp"
#include "platform/app/app_handle.hpp"
#include "platform/tasks/task_runtime.hpp"

namespace quorval::ipc {

// The most a picked file may hold: 64 MiB.
inline constexpr std::uint64_t kPickedFileLimit = 67'108'864;
inline constexpr std::string_view kPickedFileTooLarge = "{} is larger than 64 MB";
inline constexpr std::string_view kCouldNotRead = "could not read {}: {}";
inline constexpr std::string_view kInvalidPayload = "invalid payload: {}";
inline constexpr std::string_view kCouldNotWrite = "could not write {}: {}";

// pick_files: the open dialog, then the chosen files as a JSON array of {"name", "path", "dataBase64"} in the
// dialog's order; "[]" when the user cancelled. All or nothing: the first failure is the answer.
tasks::Task<Result<JsonPieces>> pick_files(platform::AppHandle& app, platform::OpenDialogRequest request);
tasks::Task<Result<JsonPieces>> pick_files(std::shared_ptr<tasks::TaskRuntime> runtime,
                                           std::shared_ptr<platform::FileDialogs> dialogs,
                                           platform::OpenDialogRequest request);

// The reply of pick_files for the chosen `paths` (blocking): each file's metadata (links followed), its size
// against the limit, then its content read and encoded straight into the reply's text. Paths are shown with
// U+FFFD in place of bytes that are not UTF-8. A pipe or a device is read for at most `wait` from its opening
// (see chosen_file.hpp).
Result<JsonPieces> read_picked_files(const std::vector<std::string>& paths,
                                     std::chrono::milliseconds wait = kEndlessFileWait);

// The last component of `path`, as a picked file's name: empty when the path ends in ".." or is the root.
std::string_view file_name_of(std::string_view path);

// save_file's content: the strictly decoded bytes, written once into the buffer that is saved, or
// "invalid payload: {}" with the decoder's words.
Result<LargeBuffer> decode_saved_content(std::string_view data_base64);

// save_file after its content was decoded: the save dialog, then the bytes written to the chosen path; true,
// or false when the user cancelled.
tasks::Task<Result<Json>> save_file(platform::AppHandle& app, platform::SaveDialogRequest request, LargeBuffer bytes);
tasks::Task<Result<Json>> save_file(std::shared_ptr<tasks::TaskRuntime> runtime,
                                    std::shared_ptr<platform::FileDialogs> dialogs,
                                    platform::SaveDialogRequest request, LargeBuffer bytes);

// Creates or truncates `path` (mode 0666 less the umask) and writes all of `bytes` (blocking). A write that
// fails part way leaves the file as it then is. A pipe without a reader fails at once; a pipe or a device is
// written for at most `wait` from its opening (see chosen_file.hpp).
Result<void> write_saved_file(const std::string& path, std::span<const std::uint8_t> bytes,
                              std::chrono::milliseconds wait = kEndlessFileWait);

}  // namespace quorval::ipc
