#include "lib/ipc/handler.hpp"

#include <new>

#include "lib/ipc/builtin/builtin.hpp"
#include "lib/ipc/dispatcher.hpp"
#include "platform/app/schemes.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::ipc {

bool is_local_origin(std::string_view origin) { return origin == platform::kAppOrigin; }

void ShellIpcHandler::handle(platform::AppHandle& app, platform::IpcRequest request) {
  const platform::Reply reply = request.reply;
  // The call is admitted from its headers alone; the body of a refused call is never read.
  bool local = is_local_origin(request.origin);
  if (grants_.needs_check(request.command, local)) {
    Caller caller{request.window_label, request.webview_label, local, request.origin};
    if (auto granted = grants_.check(request.command, caller); !granted) {
      reply->reject(granted.error_text());
      return;
    }
  }

  // From here on a call that needs more memory than the system gives (its payload, its arguments, an inline
  // command's body or its answer) is answered with a text, and the shell goes on. A task command answers so
  // from its task (dispatcher.cpp).
  const std::string command = request.command;
  try {
    handle_admitted(app, std::move(request));
  } catch (const std::bad_alloc&) {
    answer_not_enough_memory(reply, command);
  }
}

void ShellIpcHandler::handle_admitted(platform::AppHandle& app, platform::IpcRequest request) {
  const platform::Reply& reply = request.reply;
  ByteBuffer body;
  if (request.body) {
    auto read = request.body->read();
    request.body.reset();
    if (!read) {
      reply->reject(read.error_text());
      return;
    }
    body = std::move(read).value();
  }
  // The body goes with it: a JSON body is freed once read, so a large call does not hold its text and its value
  // together for longer than the reading.
  auto payload = decode_payload(request.command, request.content_type, std::move(body));
  if (!payload) {
    reply->reject(payload.error_text());
    return;
  }
  IpcCall call{std::move(request.command), std::move(payload).value(), std::move(request.window_label),
               std::move(request.webview_label), request.reply};

  if (call.command.starts_with(kPluginPrefix)) {
    const auto& builtins = builtin_commands();
    auto it = builtins.find(call.command);
    if (it == builtins.end()) {
      reply->reject(format(kCommandNotFound, call.command));
      return;
    }
    auto short_name = std::string_view(call.command).substr(call.command.find('|') + 1);
    answer(call.reply, it->second(BuiltinCall{app, call, short_name}));
    return;
  }
  if (!dispatch(app, call)) reply->reject(format(kCommandNotFound, call.command));
}

std::shared_ptr<platform::IpcHandler> make_ipc_handler(GrantTable grants) {
  return std::make_shared<ShellIpcHandler>(std::move(grants));
}

}  // namespace quorval::ipc
