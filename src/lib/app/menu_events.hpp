// The application's handler of native menu items. The shell builds no menu itself: the actions take effect where
// a menu item carrying one of these ids is added (its activation reaches the handler through
// AppHandle::activate_menu_item).
#pragma once

#include <string>
#include <string_view>

#include "platform/app/app_handle.hpp"

namespace quorval::shell {

inline constexpr std::string_view kMenuQuit = "quorval.quit";
inline constexpr std::string_view kMenuCloseWindow = "quorval.close-window";
inline constexpr std::string_view kMenuCheckUpdates = "quorval.check-updates";

// "quorval.quit": a close request to window "main" (which the page's close guard may intercept), or an exit
// with code 0 when there is no such window. "quorval.close-window": a close request to the first window that
// has the input focus, nothing when none has. "quorval.check-updates": the update event {"kind":"check"} to
// every listener. Ids are compared whole and case-sensitively; every other id is ignored. GUI thread.
void on_menu_event(platform::AppHandle& app, const std::string& id);

}  // namespace quorval::shell
