// The check that guards entry points that only the GUI thread may call (windows, webviews, dialogs, the
// installation of an update). GTK and WebKit are not thread-safe: a call from another thread corrupts their
// state at some later moment, far from the fault. The check stays on in every build and ends the process at
// once with a notice that names the entry point, because going on would be worse than stopping.
#pragma once

#include <string_view>

namespace quorval::platform {

class AppHandle;

// The notice written before the process ends; the placeholder is the entry point's name.
inline constexpr std::string_view kOffGuiThread = "[quorval-desktop] {} called off the GUI thread";

void require_gui_thread(bool on_gui_thread, std::string_view entry_point);
void require_gui_thread(const AppHandle& app, std::string_view entry_point);

}  // namespace quorval::platform
