#include "lib/app/menu_events.hpp"

#include "lib/app/run_events.hpp"
#include "updates/update_event.hpp"

namespace quorval::shell {
namespace {

// The first window that reports having the input focus; a window whose focus cannot be read counts as not
// focused.
std::shared_ptr<platform::Window> focused_window(platform::AppHandle& app) {
  for (auto& window : app.windows()) {
    auto focused = window->is_focused();
    if (focused.ok() && *focused) return window;
  }
  return nullptr;
}

}  // namespace

void on_menu_event(platform::AppHandle& app, const std::string& id) {
  if (id == kMenuQuit) {
    if (!close_main_window(app)) app.request_exit(0);
  } else if (id == kMenuCloseWindow) {
    auto window = focused_window(app);
    if (!window) return;
    // Through the loop, as close_main_window does, so the page's close-requested event comes after this one.
    app.post_to_gui([window] { (void)window->request_close(); });
  } else if (id == kMenuCheckUpdates) {
    // The interface runs its own check when it hears this; the shell starts none.
    updates::emit_update_event(app, updates::UpdateCheck{});
  }
}

}  // namespace quorval::shell
