#include "lib/ipc/commands/inline_commands.hpp"

#include "platform/util/json.hpp"

namespace quorval::ipc {

Result<Json> quit(platform::AppHandle& app) {
  // The exit happens on the event loop after this call has returned, so the page may not see the answer.
  app.request_exit(0);
  return Json(nullptr);
}

}  // namespace quorval::ipc
