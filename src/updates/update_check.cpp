#include "updates/update_commands.hpp"

#include "platform/components/updater/component.hpp"
#include "platform/util/json.hpp"

namespace quorval::updates {
namespace {

// UpdateFound: "version" then "notes", the notes null when the release has none.
Json update_found(const updater::Update& update) {
  Json found = Json::object();
  found["version"] = update.version;
  found["notes"] = update.notes ? Json(*update.notes) : Json(nullptr);
  return found;
}

}  // namespace

void remember_offer(std::optional<PendingUpdate::Entry>& entry, std::optional<updater::Update> offered) {
  std::optional<PendingUpdate::Entry> old = std::move(entry);
  entry.reset();
  if (!offered) return;
  std::optional<std::vector<std::uint8_t>> kept;
  if (old && old->update.version == offered->version) kept = std::move(old->bytes);
  entry.emplace(PendingUpdate::Entry{std::move(*offered), std::move(kept)});
}

tasks::Task<Result<Json>> update_check(platform::AppHandle& app, PendingUpdate pending) {
  // Released last, after the slot, whichever way the command ends.
  auto check_held = co_await pending.check_lock().lock();

  const auto* component = app.states().try_get<updater::UpdaterComponent>();
  if (!component) co_return Result<Json>(err(std::string(kNoUpdaterComponent)));
  auto created = component->create();
  if (!created.ok()) co_return Result<Json>(std::move(created).error());

  // The updater waits for the network on the blocking pool; this command holds no task thread meanwhile.
  auto check = [updater = std::move(created).value()] { return updater.check(); };
  auto checked = co_await tasks::run_blocking(std::move(check));
  if (!checked.ok()) co_return Result<Json>(std::move(checked).error());

  std::optional<updater::Update> offered = std::move(checked).value();
  Json reply = offered ? update_found(*offered) : Json(nullptr);
  {
    auto& slot = pending.slot();
    std::lock_guard lock(slot.mutex);
    remember_offer(slot.entry, std::move(offered));
  }
  co_return Result<Json>(std::move(reply));
}

}  // namespace quorval::updates
