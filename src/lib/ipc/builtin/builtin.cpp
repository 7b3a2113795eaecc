/*
 * Builds the single lookup table of built-in commands, keyed by the full names from builtin_name,
 * and resolves the window a command addresses. The table is filled once, on first use, by each
 * group's registration in turn.
 */
#include "lib/ipc/builtin/builtin.hpp"

#include "lib/ipc/args.hpp"
#include "lib/ipc/grants.hpp"

namespace quorval::ipc {

std::string builtin_name(std::string_view group, std::string_view command) {
  return std::string(kPluginPrefix).append(group).append("|").append(command);
}

const BuiltinTable& builtin_commands() {
  // A function-local static is built once, on the first call; because each group adds entries
  // through operator[], a later group that reuses a name replaces the earlier entry.
  static const BuiltinTable table = [] {
    BuiltinTable t;
    add_event_commands(t);
    add_window_commands(t);
    add_webview_commands(t);
    add_app_commands(t);
    add_path_commands(t);
    add_unavailable_commands(t);
    return t;
  }();
  return table;
}

Result<std::shared_ptr<platform::Window>> target_window(const BuiltinCall& c) {
  auto label = QV_TRY(read_optional_text(c.call.payload, c.command, "label")).value_or(c.call.window_label);
  auto window = c.app.window(label);
  if (!window) return err(format(kWindowNotFound, label));
  return window;
}

}  // namespace quorval::ipc
