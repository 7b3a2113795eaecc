// The platform layer's own commands that the grant table lets pages call ("plugin:<group>|<command>"): the
// event, window, webview, app and path groups. They run on the GUI thread inside the handler's call. Their
// arguments are this shell's own protocol (docs/ipc.md).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/ipc/call.hpp"
#include "platform/app/app_handle.hpp"

namespace quorval::ipc {

// Granted commands that mean nothing in this shell answer "this shell has no {}", naming the feature (for
// example "native menus").
inline constexpr std::string_view kNotAvailable = "this shell has no {}";
inline constexpr std::string_view kWindowNotFound = "window {} not found";

struct BuiltinCall {
  platform::AppHandle& app;
  const IpcCall& call;
  std::string_view command;  // the name within its group, as argument errors quote it
};

using BuiltinCommand = std::function<Result<Json>(const BuiltinCall&)>;
using BuiltinTable = std::map<std::string, BuiltinCommand, std::less<>>;

// Every built-in command by full name.
const BuiltinTable& builtin_commands();

// Registration of each group (one file per group).
void add_event_commands(BuiltinTable& table);
void add_window_commands(BuiltinTable& table);
void add_webview_commands(BuiltinTable& table);
void add_app_commands(BuiltinTable& table);
void add_path_commands(BuiltinTable& table);
void add_unavailable_commands(BuiltinTable& table);

// "plugin:" + group + "|" + command
std::string builtin_name(std::string_view group, std::string_view command);

// How window values are written: {"width","height"}, {"x","y"}, a monitor as {"name","size","position",
// "workArea":{"size","position"},"scaleFactor"}, a theme as "light" or "dark".
Json size_json(platform::PhysicalSize size);
Json position_json(platform::PhysicalPosition position);
Json monitor_json(const std::optional<platform::Monitor>& monitor);

// The window a command addresses: the one labelled by the optional "label" argument, else the caller's.
Result<std::shared_ptr<platform::Window>> target_window(const BuiltinCall& c);

}  // namespace quorval::ipc
