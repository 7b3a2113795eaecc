// The bodies of the IPC commands update_check and update_download, and the progress counting of a download.
// Both run as tasks on the task runtime: waiting for their locks suspends them, and the updater's blocking
// network work runs on the blocking pool, so a hung server delays only the commands queued behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app/app_handle.hpp"
#include "platform/components/updater/component.hpp"
#include "platform/tasks/task_runtime.hpp"
#include "platform/util/json_fwd.hpp"
#include "platform/util/result.hpp"
#include "updates/pending_update.hpp"
#include "updates/update_event.hpp"

namespace quorval::updates {

inline constexpr std::string_view kNothingFound = "no update has been found";
inline constexpr std::string_view kUpdateChanged = "the update changed while it was downloading";
// Answered when the application holds no updater component (the shell registers one at start-up).
inline constexpr std::string_view kNoUpdaterComponent = "the updater component is not registered";

// Asks the updater for a newer release and remembers what it offers. Answers {"version":V,"notes":N or null},
// or null when nothing is offered; every failure is the updater's own text, and leaves `pending` untouched.
// Finds the updater component (answering kNoUpdaterComponent without one) and returns the task, which holds
// copies of what it uses.
tasks::Task<Result<Json>> update_check(platform::AppHandle& app, PendingUpdate pending);
tasks::Task<Result<Json>> update_check(std::shared_ptr<tasks::TaskRuntime> runtime, updater::UpdaterComponent component,
                                       PendingUpdate pending);

// Downloads the remembered release's package, reporting progress on "quorval://update", and keeps it once its
// signature verified and the same version is still remembered. Answers null.
tasks::Task<Result<Json>> update_download(platform::AppHandle& app, PendingUpdate pending);
tasks::Task<Result<Json>> update_download(std::shared_ptr<tasks::TaskRuntime> runtime,
                                          std::shared_ptr<platform::EventHub> events, PendingUpdate pending);

// What a check leaves in the slot: the offered release with the bytes kept from `entry` when they belong to the
// same version text (byte for byte), or nothing when no release is offered.
void remember_offer(std::optional<PendingUpdate::Entry>& entry, std::optional<updater::Update> offered);

// The progress mark after `downloaded` bytes: the whole percentage of a known, non-zero length (at most 100),
// else the count of whole MiB.
std::uint64_t progress_mark(std::uint64_t downloaded, std::optional<std::uint64_t> length);

// The counting of one download: the bytes received so far and the mark of the last event sent.
class DownloadProgress {
 public:
  explicit DownloadProgress(std::string version) : version_(std::move(version)) {}

  // The event {"kind":"downloading",...} that starts every download.
  UpdateDownloading first_event() const { return UpdateDownloading{version_, 0, std::nullopt}; }

  // Counts a chunk; answers the event to send when the progress mark changed with it.
  std::optional<UpdateDownloading> add(std::size_t chunk, std::optional<std::uint64_t> length);

 private:
  std::string version_;
  std::uint64_t downloaded_ = 0;
  std::optional<std::uint64_t> last_mark_;
};

}  // namespace quorval::updates
