#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "lib/ipc/commands/chosen_file.hpp"
#include "lib/ipc/commands/file_commands.hpp"
#include "platform/util/base64.hpp"
#include "platform/util/system_error.hpp"
#include "platform/util/fmt.hpp"
#include "platform/util/json_text.hpp"
#include "platform/util/utf8.hpp"

namespace quorval::ipc {
namespace {

// Files are read in pieces of this size, a multiple of three so that every piece but the last encodes to whole
// groups (of 1 MiB of text).
constexpr std::size_t kReadPiece = 3 * 256 * 1024;
// The reply's text holds a file's content in pieces of at most this many characters, each sent on and freed on
// its own, so the reply and what the webview makes of it are not held whole at the same time.
constexpr std::size_t kContentPiece = 8 * 1024 * 1024;
constexpr std::string_view kRecordHead = "{\"name\":";
constexpr std::string_view kPathKey = ",\"path\":";
constexpr std::string_view kDataKey = ",\"dataBase64\":\"";
constexpr std::string_view kRecordTail = "\"}";

// The reply's text as it is written: the JSON around the files gathered in a small piece, each file's content
// encoded straight into pieces of its own. Nothing of it is copied again before the transport sends it.
class ReplyWriter {
 public:
  std::string& json() { return json_; }

  // Room for `count` characters of content at the returned place, `expected` more being likely to follow
  // (`count` included); the caller writes them and calls wrote().
  char* content_room(std::size_t count, std::size_t expected) {
    if (!json_.empty()) flush_json();
    if (!in_content_ || pieces_.back().room() < count) {
      pieces_.emplace_back(std::max(count, std::min(expected, kContentPiece)));
      in_content_ = true;
    }
    return pieces_.back().data() + pieces_.back().size();
  }
  void wrote(std::size_t count) { pieces_.back().grow(count); }

  platform::JsonPieces finish() {
    flush_json();
    return std::move(pieces_);
  }

 private:
  void flush_json() {
    pieces_.emplace_back(json_.size());
    pieces_.back().append(json_);
    json_.clear();
    in_content_ = false;
  }

  platform::JsonPieces pieces_;
  std::string json_;
  bool in_content_ = false;
};

// Encodes the whole file at `path` into the reply. No more than the limit and one read piece is ever read,
// whatever the file reports: a device or a pipe whose content does not end fails as too large, and one that
// gives nothing more before its deadline fails as unreadable.
Result<void> encode_content(ReplyWriter& reply, const std::string& path, const std::string& shown,
                            std::uint64_t reported_size, std::uint8_t* piece, std::chrono::milliseconds wait) {
  auto failed = [&](const Error& error) { return err(format(kCouldNotRead, shown, os_error_text(error))); };
  auto file = open_chosen_file(path, O_RDONLY, wait);
  if (!file) return failed(file.error());

  std::uint64_t total = 0;
  for (bool end = false; !end;) {
    std::size_t filled = 0;
    while (filled < kReadPiece) {
      auto n = read_some(*file, piece + filled, kReadPiece - filled);
      if (!n) return failed(n.error());
      if (*n == 0) {
        end = true;
        break;
      }
      filled += *n;
    }
    total += filled;
    if (total > kPickedFileLimit) return err(format(kPickedFileTooLarge, shown));
    if (filled == 0) break;
    const std::size_t expected = base64::encoded_size(std::max(reported_size, total) - (total - filled));
    const std::size_t count = base64::encoded_size(filled);
    base64::encode_into({piece, filled}, reply.content_room(count, expected));
    reply.wrote(count);
  }
  return ok();
}

}  // namespace

std::string_view file_name_of(std::string_view path) {
  // The last component that is neither empty nor ".": "/a/b/" and "/a/b/." both name "b".
  while (!path.empty()) {
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!last.empty() && last != ".") return last == ".." ? std::string_view() : last;
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return {};
}

Result<JsonPieces> read_picked_files(const std::vector<std::string>& paths, std::chrono::milliseconds wait) {
  ReplyWriter reply;
  reply.json() += '[';
  std::unique_ptr<std::uint8_t[]> piece;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const std::string shown = lossy_utf8(path);
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0) return err(os_error_text(errno));
    const auto size = static_cast<std::uint64_t>(metadata.st_size);
    if (size > kPickedFileLimit) return err(format(kPickedFileTooLarge, shown));

    std::string& json = reply.json();
    if (i > 0) json += ',';
    json += kRecordHead;
    append_json_string(json, file_name_of(path));
    json += kPathKey;
    append_json_string(json, path);
    json += kDataKey;
    if (!piece) piece.reset(new std::uint8_t[kReadPiece]);  // not zeroed: every byte used is read first
    if (auto encoded = encode_content(reply, path, shown, size, piece.get(), wait); !encoded)
      return std::move(encoded).error();
    reply.json() += kRecordTail;
  }
  reply.json() += ']';
  return reply.finish();
}

tasks::Task<Result<JsonPieces>> pick_files(platform::AppHandle& app, platform::OpenDialogRequest request) {
  return pick_files(app.tasks(), app.file_dialogs(), std::move(request));
}

tasks::Task<Result<JsonPieces>> pick_files(std::shared_ptr<tasks::TaskRuntime> runtime,
                                           std::shared_ptr<platform::FileDialogs> dialogs,
                                           platform::OpenDialogRequest request) {
  // Named before the co_await (see run_blocking).
  auto ask = [dialogs = std::move(dialogs), request = std::move(request)](auto done) mutable {
    dialogs->open(request, std::move(done));
  };
  auto choosing = tasks::await_completion<platform::OpenDialogAnswer>(std::move(ask));
  auto paths = co_await std::move(choosing);
  if (!paths) co_return std::move(paths).error();
  if (paths->empty()) co_return read_picked_files({});
  auto read = [paths = std::move(*paths)] { return read_picked_files(paths); };
  auto reading = tasks::run_blocking(std::move(runtime), std::move(read));
  co_return co_await std::move(reading);
}

}  // namespace quorval::ipc
