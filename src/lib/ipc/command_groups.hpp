// The commands of the platform layer's groups that this shell gives no meaning to, listed once: the grant
// table grants them through the groups' default sets, and the builtin table answers each of them with "not
// available".
#pragma once

#include <string_view>

namespace quorval::ipc {

inline constexpr std::string_view kMenuCommands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
    "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
    "text"};

inline constexpr std::string_view kTrayCommands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};

inline constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};

inline constexpr std::string_view kResourcesCommands[] = {"close"};

}  // namespace quorval::ipc
