// The application's IPC handler: the origin check, then the grant check, then the built-in command or the
// shell's dispatcher. The platform layer calls it on the GUI thread for every call a page makes.
#pragma once

#include <memory>
#include <string_view>

#include "lib/ipc/call.hpp"
#include "lib/ipc/grants.hpp"
#include "platform/app/ipc.hpp"

namespace quorval::ipc {

// Only pages of the asset scheme's own origin are the application's content; any other origin, or none
// (a navigation, an image, a request from a frame that hides its origin), is remote.
bool is_local_origin(std::string_view origin);

class ShellIpcHandler final : public platform::IpcHandler {
 public:
  explicit ShellIpcHandler(GrantTable grants) : grants_(std::move(grants)) {}
  void handle(platform::AppHandle& app, platform::IpcRequest request) override;
  const GrantTable& grants() const { return grants_; }

 private:
  // The body read, the payload decoded, then the built-in command or the dispatcher.
  void handle_admitted(platform::AppHandle& app, platform::IpcRequest request);

  const GrantTable grants_;
};

// The handler the application registers, from the grant table built with the context.
std::shared_ptr<platform::IpcHandler> make_ipc_handler(GrantTable grants);

}  // namespace quorval::ipc
