/*
 * Starts the runtime at launch and stops it at exit. Both steps share its supervisor through the
 * application's state store.
 */
#include "lib/app/runtime_hooks.hpp"

#include "sidecar/launch.hpp"
#include "sidecar/supervisor.hpp"
#include "updates/pending_update.hpp"

namespace quorval::shell {

void launch_runtime_and_register(platform::AppHandle& app) {
  auto supervisor = sidecar::launch_runtime(sidecar::runtime_bin_from_environment(), sidecar::current_executable());
  app.states().manage(std::move(supervisor));
  app.states().manage(updates::PendingUpdate{});
}

void stop_runtime_at_exit(platform::AppHandle& app) {
  // try_get finds nothing when launch never registered a supervisor, and exit then stops nothing.
  if (auto* supervisor = app.states().try_get<sidecar::SidecarSupervisor>())
    sidecar::stop(*supervisor, sidecar::kExitGrace);
}

}  // namespace quorval::shell
