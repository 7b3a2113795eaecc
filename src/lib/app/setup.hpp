// The application's setup function.
#pragma once

#include "platform/app/app_handle.hpp"
#include "platform/util/result.hpp"

namespace quorval::shell {

// Places and shows window "main", then finds and starts the runtime and registers the application states.
// Always succeeds.
Result<void> on_setup(platform::AppHandle& app);

}  // namespace quorval::shell
