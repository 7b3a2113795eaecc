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
  const auto* component = app.states().try_get<updater::UpdaterComponent>();
  if (!component) return tasks::ready(Result<Json>(err(std::string(kNoUpdaterComponent))));
  return update_check(app.tasks(), *component, std::move(pending));
}

tasks::Task<Result<Json>> update_check(std::shared_ptr<tasks::TaskRuntime> runtime, updater::UpdaterComponent component,
                                       PendingUpdate pending) {
  // Released last, after the slot, whichever way the command ends.
  auto check_held = co_await pending.check_lock().lock();

  auto created = QV_CO_TRY(component.create());

  // The updater waits for the network on the blocking pool; this command holds no task thread meanwhile.
  auto check = [updater = std::move(created)] { return updater.check(); };
  auto checking = tasks::run_blocking(std::move(runtime), std::move(check));
  auto checked = co_await std::move(checking);
  std::optional<updater::Update> offered = QV_CO_TRY(std::move(checked));
  Json reply = offered ? update_found(*offered) : Json(nullptr);
  {
    auto& slot = pending.slot();
    std::lock_guard lock(slot.mutex);
    remember_offer(slot.entry, std::move(offered));
  }
  co_return Result<Json>(std::move(reply));
}

}  // namespace quorval::updates
