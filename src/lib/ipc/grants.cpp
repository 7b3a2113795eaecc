/*
 * Builds the grant table from the shell's one fixed capability and answers lookups against it.
 * build_grant_table expands each permission through commands_of into full
 * "plugin:<group>|<command>" names. Each name gets a record for local content that carries the
 * capability's compiled window and webview patterns. check refuses a call when a deny record's
 * context matches. Otherwise it returns the allow records whose context matches and whose window
 * or webview patterns match the caller. Glob splits a pattern once into literal pieces and star
 * flags, so matching walks the text left to right without backtracking.
 */
#include "lib/ipc/grants.hpp"

#include <iterator>
#include <utility>

#include "lib/ipc/command_groups.hpp"
#include "platform/app/window_labels.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::ipc {
namespace {

constexpr std::string_view kUnsupportedPattern = "window pattern {} uses a wildcard other than *";
constexpr std::string_view kUnknownPermission = "unknown permission {}";

// The declaration the table is resolved from.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> permissions;
};

struct GroupDefault {
  std::string_view group;
  std::vector<std::string_view> commands;
};

// The default permission set of each command group, as the platform layer's manifests describe them.
const std::vector<GroupDefault>& group_defaults() {
  // Keys are the group part of a permission, searched linearly by commands_of; the last four lists
  // are copied from the command-group arrays.
  static const std::vector<GroupDefault> defaults = {
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"app",
       {"bundle_type", "identifier", "name", "platform_version", "register_listener", "remove_listener",
        "supports_multiple_windows", "version"}},
      {"image", {std::begin(kImageCommands), std::end(kImageCommands)}},
      {"resources", {std::begin(kResourcesCommands), std::end(kResourcesCommands)}},
      {"menu", {std::begin(kMenuCommands), std::end(kMenuCommands)}},
      {"tray", {std::begin(kTrayCommands), std::end(kTrayCommands)}},
  };
  return defaults;
}

// The core default set: the nine group default sets, in this order.
constexpr std::string_view kCoreDefault = "core:default";
// Each member is resolved through commands_of like any other permission, so "core:default" expands
// by one level of recursion.
const std::vector<std::string_view> kCoreDefaultMembers = {
    "core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"};

Capability shell_capability() {
  Capability c;
  // The prefix followed by "*" also matches the bare prefix, because a star stands for an empty
  // run too. The capability lists no webview patterns, so its records apply through the window
  // patterns alone.
  c.windows = {std::string(platform::kMainWindowLabel), std::string(platform::kTileLabelPrefix) + "*"};
  c.local = true;
  c.permissions = {std::string(kCoreDefault), "core:webview:allow-create-webview-window"};
  // Each name becomes an allow permission with "_" turned into "-", e.g. "set_background_color"
  // becomes "core:window:allow-set-background-color"; commands_of turns the hyphens back.
  for (const char* command : {"close", "destroy", "minimize", "set_background_color", "set_focus", "set_fullscreen",
                              "set_theme", "set_title", "show", "start_dragging", "toggle_maximize", "unminimize",
                              "is_maximized"}) {
    std::string id = command;
    for (auto& ch : id)
      if (ch == '_') ch = '-';
    c.permissions.push_back("core:window:allow-" + id);
  }
  return c;
}

std::string full_name(std::string_view group, std::string_view command) {
  // ("window", "title") gives "plugin:window|title".
  return std::string(kPluginPrefix).append(group).append("|").append(command);
}

// The full command names one permission allows.
Result<std::vector<std::string>> commands_of(std::string_view permission) {
  std::vector<std::string> out;
  if (permission == kCoreDefault) {
    for (auto member : kCoreDefaultMembers) {
      auto more = QV_TRY(commands_of(member));
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
  // core:<group>:default or core:<group>:allow-<command with "-" for "_">
  constexpr std::string_view core = "core:";
  // The group runs from after "core:" to the next colon. For example,
  // "core:window:allow-set-title" gives group "window" and name "allow-set-title", which becomes
  // the command "set_title". A permission without the prefix or without that second colon is
  // unknown.
  auto colon = permission.find(':', core.size());
  if (permission.substr(0, core.size()) != core || colon == std::string_view::npos)
    return err(format(kUnknownPermission, permission));
  auto group = permission.substr(core.size(), colon - core.size());
  auto name = permission.substr(colon + 1);
  for (const auto& d : group_defaults()) {
    if (d.group != group) continue;
    if (name == "default") {
      for (auto command : d.commands) out.push_back(full_name(group, command));
      return out;
    }
    constexpr std::string_view allow = "allow-";
    // The allow form is not checked against the group's default list, so any command name in a
    // known group is accepted. An unknown group, or a name that is neither "default" nor
    // "allow-…", falls through to the unknown-permission error.
    if (name.substr(0, allow.size()) == allow) {
      std::string command(name.substr(allow.size()));
      for (auto& ch : command)
        if (ch == '-') ch = '_';
      out.push_back(full_name(group, command));
      return out;
    }
  }
  return err(format(kUnknownPermission, permission));
}

Result<std::vector<Glob>> compile_all(const std::vector<std::string>& patterns) {
  std::vector<Glob> out;
  // The first pattern that fails to compile fails the whole list.
  for (const auto& p : patterns) out.push_back(QV_TRY(Glob::compile(p)));
  return out;
}

// An empty list matches no label.
bool any_matches(const std::vector<Glob>& patterns, std::string_view label) {
  for (const auto& g : patterns)
    if (g.matches(label)) return true;
  return false;
}

// A local record serves only local callers and a remote record only non-local callers whose URL
// matches, so no record serves both.
bool context_matches(const GrantContext& context, const Caller& caller) {
  if (std::holds_alternative<LocalContext>(context)) return caller.local;
  return !caller.local && std::get<RemoteContext>(context).url.matches(caller.url);
}

bool applies(const GrantRecord& r, const Caller& caller) {
  return context_matches(r.context, caller) &&
         (any_matches(r.webviews, caller.webview) || any_matches(r.windows, caller.window));
}

}  // namespace

// Glob ------------------------------------------------------------------------------------------------

Glob::Glob(std::string pattern) : pattern_(std::move(pattern)) {
  // For example, "tile-*" gives no leading star, a trailing star and the pieces ["tile-"], while
  // "*" gives both star flags and no pieces.
  std::string_view rest = pattern_;
  leading_star_ = !rest.empty() && rest.front() == '*';
  trailing_star_ = !rest.empty() && rest.back() == '*';
  while (!rest.empty()) {
    auto star = rest.find('*');
    auto piece = rest.substr(0, star);
    // Empty runs between adjacent stars are dropped, so "a**b" compiles to the same pieces as
    // "a*b".
    if (!piece.empty()) pieces_.emplace_back(piece);
    if (star == std::string_view::npos) break;
    rest.remove_prefix(star + 1);
  }
}

Result<Glob> Glob::compile(std::string pattern) {
  if (pattern.find_first_of("?[\\") != std::string::npos) return err(format(kUnsupportedPattern, pattern));
  return Glob(std::move(pattern));
}

bool Glob::matches(std::string_view text) const {
  // No pieces means the pattern is empty or only stars: "" matches only empty text, and any star
  // pattern matches everything.
  if (pieces_.empty()) return leading_star_ || text.empty();
  // Without stars the one piece must be the whole text.
  if (!leading_star_ && !trailing_star_ && pieces_.size() == 1) return text == pieces_[0];
  std::size_t first = 0, last = pieces_.size();
  if (!leading_star_) {
    // substr clamps at the text's end, so a text shorter than the first piece simply compares
    // unequal.
    if (text.substr(0, pieces_[0].size()) != pieces_[0]) return false;
    text.remove_prefix(pieces_[0].size());
    first = 1;
  }
  if (!trailing_star_) {
    const auto& tail = pieces_.back();
    // The suffix must fit in what the prefix left, so "a*a" rejects "a": after the prefix is
    // removed the text is empty and shorter than the tail.
    if (last == first || text.size() < tail.size() || text.substr(text.size() - tail.size()) != tail) return false;
    text.remove_suffix(tail.size());
    --last;
  }
  // The middle pieces, each at its leftmost place: taking the earliest match never loses a later one.
  for (std::size_t i = first; i < last; ++i) {
    auto at = text.find(pieces_[i]);
    if (at == std::string_view::npos) return false;
    // Each search starts after the previous piece, so pieces never overlap in the text.
    text.remove_prefix(at + pieces_[i].size());
  }
  return true;
}

// GrantTable ------------------------------------------------------------------------------------------

bool GrantTable::needs_check(std::string_view command, bool local) const {
  // Platform commands are checked from every kind of content. The shell's own commands are checked
  // only for remote callers, unless shell_commands_checked is set.
  if (command.substr(0, kPluginPrefix.size()) == kPluginPrefix) return true;
  return !local || shell_commands_checked;
}

Result<std::vector<const GrantRecord*>> GrantTable::check(std::string_view command, const Caller& caller) const {
  // A deny and an absent allow give the same text, so the caller cannot tell the two apart.
  std::string refusal = format(kNotAllowedByAcl, command);
  // Deny records are tested by context alone, ignoring their label patterns, and before any allow
  // record, so a matching deny overrides every allow.
  if (auto it = denied.find(command); it != denied.end())
    for (const auto& r : it->second)
      if (context_matches(r.context, caller)) return err(refusal);
  std::vector<const GrantRecord*> applying;
  if (auto it = allowed.find(command); it != allowed.end())
    for (const auto& r : it->second)
      if (applies(r, caller)) applying.push_back(&r);
  if (applying.empty()) return err(refusal);
  return applying;
}

Result<GrantTable> build_grant_table() {
  Capability capability = shell_capability();
  // Compiled once; every record gets its own copy of the same patterns.
  auto windows = QV_TRY(compile_all(capability.windows));
  auto webviews = QV_TRY(compile_all(capability.webviews));
  GrantTable table;
  for (const auto& permission : capability.permissions) {
    // A single unknown permission fails the whole build, so no partial table is returned.
    for (auto& name : QV_TRY(commands_of(permission)))
      table.allowed[name].push_back(GrantRecord{LocalContext{}, windows, webviews, std::nullopt});
  }
  return table;
}

}  // namespace quorval::ipc
