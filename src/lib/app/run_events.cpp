#include "lib/app/run_events.hpp"

#include <type_traits>
#include <variant>

#include "lib/app/placement.hpp"
#include "lib/app/runtime_hooks.hpp"

namespace quorval::shell {

bool close_main_window(platform::AppHandle& app) {
  auto window = main_window(app);
  if (!window) return false;
  // Handed to the loop rather than run here, so the page's close-requested event is delivered after the
  // current event has been handled.
  app.post_to_gui([window] { (void)window->request_close(); });
  return true;
}

void on_run_event(platform::AppHandle& app, platform::RunEvent& event) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, platform::ExitRequestedEvent>) {
          if (!e.code && close_main_window(app)) e.prevent();
        } else if constexpr (std::is_same_v<E, platform::ExitEvent>) {
          stop_runtime_at_exit(app);
        }
      },
      event);
}

}  // namespace quorval::shell
