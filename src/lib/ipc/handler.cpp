#include "lib/ipc/handler.hpp"

#include <algorithm>

#include "lib/ipc/builtin/builtin.hpp"
#include "lib/ipc/dispatcher.hpp"
#include "platform/app/schemes.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::ipc {
namespace {

std::string media_type(std::string_view content_type) {
  auto type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lowered(type);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; });
  return lowered;
}

}  // namespace

bool is_local_origin(std::string_view origin) { return origin == platform::kAppOrigin; }

Result<IpcPayload> decode_payload(std::string_view command, std::string_view content_type,
                                  const std::vector<std::uint8_t>& body) {
  if (media_type(content_type) == kBytesContentType) return IpcPayload(body);
  if (body.empty()) return IpcPayload(Json::object());
  try {
    return IpcPayload(Json::parse(body.begin(), body.end()));
  } catch (const Json::parse_error& e) {
    // The reader stops at the first byte it cannot take; report where, as the page sent it.
    return err(format(kInvalidJsonPayload, command, std::to_string(e.byte)));
  }
}

void ShellIpcHandler::handle(platform::AppHandle& app, platform::IpcRequest request) {
  const platform::Reply& reply = request.reply;
  bool local = is_local_origin(request.origin);
  if (grants_.needs_check(request.command, local)) {
    Caller caller{request.window_label, request.webview_label, local, request.origin};
    if (auto granted = grants_.check(request.command, caller); !granted) {
      reply->reject(granted.error_text());
      return;
    }
  }

  auto payload = decode_payload(request.command, request.content_type, request.body);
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
