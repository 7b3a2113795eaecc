#include "lib/app/setup.hpp"

#include "lib/app/placement.hpp"
#include "lib/app/runtime_hooks.hpp"

namespace quorval::shell {

Result<void> on_setup(platform::AppHandle& app) {
  // The window is shown before the runtime is looked for.
  if (auto window = main_window(app)) place_and_show(*window, main_window_sizing(app.context().config));
  launch_runtime_and_register(app);
  return ok();
}

}  // namespace quorval::shell
