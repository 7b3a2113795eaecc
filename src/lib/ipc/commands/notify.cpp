#include "lib/ipc/commands/inline_commands.hpp"

#include "platform/util/json.hpp"

namespace quorval::ipc {

Result<Json> notify(platform::AppHandle& app, std::string title, std::optional<std::string> body) {
  // The notifier sends it without waiting; whether a service answered is not known here, and not reported.
  app.notifier().show(std::move(title), std::move(body).value_or(std::string()));
  return Json(true);
}

}  // namespace quorval::ipc
