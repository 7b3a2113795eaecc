#include "updates/update_commands.hpp"

#include "platform/components/updater/component.hpp"
#include "platform/util/json.hpp"

namespace quorval::updates {
namespace {
__extension__ typedef unsigned __int128 Wide;
}  // namespace

std::uint64_t progress_mark(std::uint64_t downloaded, std::optional<std::uint64_t> length) {
  if (length && *length != 0) {
    // In 128 bits, so that a length near the 64-bit limit cannot overflow the product.
    auto received = static_cast<Wide>(std::min(downloaded, *length));
    return static_cast<std::uint64_t>(received * 100 / *length);
  }
  return downloaded >> 20;
}

std::optional<UpdateDownloading> DownloadProgress::add(std::size_t chunk, std::optional<std::uint64_t> length) {
  downloaded_ += chunk;
  const std::uint64_t mark = progress_mark(downloaded_, length);
  if (last_mark_ == mark) return std::nullopt;
  last_mark_ = mark;
  return UpdateDownloading{version_, downloaded_, length};
}

tasks::Task<Result<Json>> update_download(platform::AppHandle& app, PendingUpdate pending) {
  return update_download(app.tasks(), app.events().shared_from_this(), std::move(pending));
}

tasks::Task<Result<Json>> update_download(std::shared_ptr<tasks::TaskRuntime> runtime,
                                          std::shared_ptr<platform::EventHub> events, PendingUpdate pending) {
  // Released last, after the slot, whichever way the command ends.
  auto download_held = co_await pending.download_lock().lock();

  std::optional<updater::Update> update;
  bool downloaded_before = false;
  {
    auto& slot = pending.slot();
    std::lock_guard lock(slot.mutex);
    if (slot.entry && slot.entry->bytes) {
      downloaded_before = true;
    } else if (slot.entry) {
      update = slot.entry->update;
    }
  }
  if (downloaded_before) co_return Result<Json>(Json(nullptr));
  if (!update) co_return Result<Json>(err(std::string(kNothingFound)));

  const std::string version = update->version;
  DownloadProgress progress(version);
  // The download goes on whether or not anybody hears its progress.
  emit_update_event(*events, progress.first_event());

  // The transfer and the verification run on the blocking pool; the chunk callback runs there too, and only
  // this call counts with `progress`. The call leaves the verified package or the failure in these two rather
  // than in its result. Compiler fault: g++ 12 warns, wrongly, that the result's moved-from copy frees memory it
  // does not own, which -Werror turns into a failed build; the result can be returned once a g++ that no longer
  // warns builds the project.
  std::vector<std::uint8_t> package;
  std::optional<Error> failure;
  // The job is part of this coroutine's suspended call, so the frame's `events` outlives it.
  platform::EventHub* hub = events.get();
  auto download = [hub, &package, &failure, update = std::move(*update), progress = std::move(progress)]() mutable {
    auto on_chunk = [&](std::size_t chunk, std::optional<std::uint64_t> length) {
      if (auto event = progress.add(chunk, length)) emit_update_event(*hub, *event);
    };
    auto on_finish = [] {};
    auto result = update.download(on_chunk, on_finish);
    if (result.ok()) {
      package.swap(result.value());
    } else {
      failure = result.error();
    }
  };
  auto downloading = tasks::run_blocking(std::move(runtime), std::move(download));
  co_await std::move(downloading);
  // A failed download drops what arrived and leaves the remembered update as it was.
  if (failure) co_return Result<Json>(std::move(*failure));

  bool stored = false;
  {
    auto& slot = pending.slot();
    std::lock_guard lock(slot.mutex);
    // A check that ran meanwhile may have replaced or cleared the update: the package is kept only for the
    // version it was downloaded for. It moves into the slot, so it is held once.
    if (slot.entry && slot.entry->update.version == version) {
      slot.entry->bytes = std::move(package);
      stored = true;
    }
  }
  if (!stored) co_return Result<Json>(err(std::string(kUpdateChanged)));
  co_return Result<Json>(Json(nullptr));
}

}  // namespace quorval::updates
