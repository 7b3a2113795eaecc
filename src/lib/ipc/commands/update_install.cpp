#include <cstdlib>

#include "lib/ipc/commands/inline_commands.hpp"
#include "platform/app/gui_thread.hpp"
#include "platform/components/updater/component.hpp"
#include "platform/util/json.hpp"
#include "sidecar/supervisor.hpp"
#include "updates/update_commands.hpp"

namespace quorval::ipc {

Result<Json> update_install(platform::AppHandle& app, const updates::PendingUpdate& pending) {
  // The restart at its end must come from the GUI thread, and the installation holds that thread on purpose.
  platform::require_gui_thread(app, "update_install");
  {
    // Held through the installation: a check or a download reaching its own short step with the slot waits
    // until the installation has ended, and then sees what it left.
    auto& slot = pending.slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.entry || !slot.entry->bytes) return err(std::string(kNothingDownloaded));
    const auto* component = app.states().try_get<updater::UpdaterComponent>();
    if (!component) return err(std::string(updates::kNoUpdaterComponent));
    QV_TRY_VOID(component->install(slot.entry->update, *slot.entry->bytes));
    slot.entry.reset();
  }
  // The runtime hears of the update and is stopped before the new instance starts, which may start its own.
  if (auto* sidecar = app.states().try_get<sidecar::SidecarSupervisor>()) sidecar::notify_runtime_updated(*sidecar);
  app.restart();
  std::abort();  // restart() ends the process itself
}

}  // namespace quorval::ipc
