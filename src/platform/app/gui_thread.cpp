/*
 * When the flag is false, this writes the formatted notice to standard error, flushes it so it is
 * out before the abort, and aborts; the handle overload takes the flag from the handle.
 */
#include "platform/app/gui_thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/app/app_handle.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::platform {

void require_gui_thread(bool on_gui_thread, std::string_view entry_point) {
  if (on_gui_thread) return;
  std::string notice = format(kOffGuiThread, entry_point);
  std::fprintf(stderr, "%s\n", notice.c_str());
  std::fflush(stderr);
  std::abort();
}

void require_gui_thread(const AppHandle& app, std::string_view entry_point) {
  require_gui_thread(app.on_gui_thread(), entry_point);
}

}  // namespace quorval::platform
