#include "lib/ipc/builtin/builtin.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::ipc {
namespace {

struct Unavailable {
  std::string_view group;
  std::vector<std::string_view> commands;
  std::string_view feature;
};

}  // namespace

// Granted by the core default set, but without meaning for this shell: it has no native menus, tray, image
// or resource handles, no developer tools, no native app listeners, no bundle type of its own to report,
// and no Android activities or iOS scenes.
void add_unavailable_commands(BuiltinTable& table) {
  const std::vector<Unavailable> groups = {
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       "native menus"},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       "system tray"},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, "native images"},
      {"resources", {"close"}, "native resources"},
      {"webview", {"internal_toggle_devtools"}, "developer tools"},
      {"app", {"register_listener", "remove_listener"}, "native app listeners"},
      {"app", {"bundle_type"}, "bundle type"},
      {"window", {"activity_name"}, "window activities"},
      {"window", {"scene_identifier"}, "window scenes"},
  };
  for (const auto& g : groups) {
    std::string text = format(kNotAvailable, g.feature);
    for (auto command : g.commands)
      table[builtin_name(g.group, command)] = [text](const BuiltinCall&) -> Result<Json> { return err(text); };
  }
}

}  // namespace quorval::ipc
