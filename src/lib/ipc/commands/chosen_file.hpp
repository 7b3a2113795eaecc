// The file a user chose in a file dialog, opened for picking or saving so that no pick or save waits on it
// without end. A regular file is read and written as usual. Anything else (a pipe, a terminal, another device)
// may never end, never be ready, or never take what is written: it is opened without waiting for its other end,
// stays non-blocking, and every wait for it ends at one deadline, after which the read or write fails with
// EAGAIN ("Resource temporarily unavailable"), the answer a non-blocking descriptor gives when it has nothing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/util/result.hpp"
#include "platform/util/unique_fd.hpp"

namespace quorval::ipc {

// The longest a pick or a save waits on one chosen file that may not end, counted from its opening to its end.
// A pipe fed by a running program carries the most a pick reads (64 MiB), or a save's content, in well under a
// second, so ten seconds leave ample room on a loaded machine, while the user, who has just chosen the file,
// still gets an answer soon. It bounds the whole file rather than the pause since the last data: a writer that
// trickles a byte now and then would otherwise hold the thread for as long as it liked.
inline constexpr std::chrono::milliseconds kEndlessFileWait{10'000};

// Whether a file of this type may not end or may never be ready: anything but a regular file. Files under /proc
// and /sys are regular files whose content is made as it is read; they end, and are read as usual.
bool may_not_end(mode_t type);

struct ChosenFile {
  UniqueFd fd;
  // Set for a file that may not end: the time after which a read or a write that would wait fails.
  std::optional<Deadline> deadline;
};

// Opens `path` with `flags` (creating it with `mode` where the flags say so), close-on-exec and never as the
// controlling terminal, without waiting for a pipe's other end: a pipe without a writer opens at once and reads
// as empty, one without a reader fails with ENXIO. A file that may not end gets `wait` from now. Fails with the
// system's error.
Result<ChosenFile> open_chosen_file(const std::string& path, int flags, std::chrono::milliseconds wait,
                                    mode_t mode = 0);

// Reads at most `count` bytes into `into`, after an interruption too; for a file that may not end, waiting for
// data until its deadline. The count read, 0 at the file's end; fails with the system's error.
Result<std::size_t> read_some(const ChosenFile& file, std::uint8_t* into, std::size_t count);

}  // namespace quorval::ipc
