#include <iterator>

#include "lib/ipc/builtin/builtin.hpp"
#include "lib/ipc/command_groups.hpp"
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
      {"menu", {std::begin(kMenuCommands), std::end(kMenuCommands)}, "native menus"},
      {"tray", {std::begin(kTrayCommands), std::end(kTrayCommands)}, "system tray"},
      {"image", {std::begin(kImageCommands), std::end(kImageCommands)}, "native images"},
      {"resources", {std::begin(kResourcesCommands), std::end(kResourcesCommands)}, "native resources"},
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
