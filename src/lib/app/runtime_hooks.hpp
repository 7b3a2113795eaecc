// The runtime supervisor as setup and the exit see it.
#pragma once

#include "platform/app/app_handle.hpp"

namespace quorval::shell {

// Finds and starts the runtime (or records that it was not found) and registers the supervisor, then the
// pending-update state.
void launch_runtime_and_register(platform::AppHandle& app);

// Stops the registered runtime with the 3 s grace of the application's exit; nothing when none is registered.
void stop_runtime_at_exit(platform::AppHandle& app);

}  // namespace quorval::shell
