// The grant table: which of the platform layer's own commands ("plugin:<group>|<command>") a page may call,
// from which windows and webviews, and from which content. Built once with the application context, read
// from any thread afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/util/json.hpp"
#include "platform/util/result.hpp"

namespace quorval::ipc {

inline constexpr std::string_view kPluginPrefix = "plugin:";
inline constexpr std::string_view kNotAllowedByAcl = "Command {} not allowed by ACL";
inline constexpr std::string_view kCommandNotFound = "Command {} not found";

// A shell-style wildcard pattern matched against a whole label, case-sensitively, where `*` stands for any
// run of characters (also none) and every other character stands for itself.
class Glob {
 public:
  // Fails for the wildcard characters this matcher does not implement ("?", "[", "\"), so a pattern that
  // would mean something else never silently matches literally.
  static Result<Glob> compile(std::string pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  explicit Glob(std::string pattern);
  std::string pattern_;
  std::vector<std::string> pieces_;  // the literal runs between the stars
  bool leading_star_ = false;
  bool trailing_star_ = false;
};

// The application's own content (pages of the asset scheme).
struct LocalContext {};
// Content from another origin whose URL matches the pattern.
struct RemoteContext {
  Glob url;
};
using GrantContext = std::variant<LocalContext, RemoteContext>;

struct GrantRecord {
  GrantContext context;
  std::vector<Glob> windows;   // patterns for the calling window's label
  std::vector<Glob> webviews;  // patterns for the calling webview's label
  std::optional<std::uint64_t> scope;  // a key of GrantTable::command_scopes
};

// Who is calling: the window and webview labels the transport knows, and whether the content is local.
struct Caller {
  std::string_view window;
  std::string_view webview;
  bool local = false;
  std::string_view url;  // the calling content's origin, for remote records
};

struct GrantTable {
  std::map<std::string, std::vector<GrantRecord>, std::less<>> allowed;
  std::map<std::string, std::vector<GrantRecord>, std::less<>> denied;
  std::map<std::uint64_t, Json> command_scopes;
  std::map<std::string, Json, std::less<>> global_scopes;
  // Whether the shell's own commands (names without "plugin:") are looked up even from local content.
  bool shell_commands_checked = false;

  // Whether a call of `command` is subject to the table at all.
  bool needs_check(std::string_view command, bool local) const;
  // The records that let `caller` run `command`, or the refusal "Command {} not allowed by ACL".
  Result<std::vector<const GrantRecord*>> check(std::string_view command, const Caller& caller) const;
};

// The capability the shell declares: windows "main" and "tile-*", local content, the core default set and
// the window operations of a window without native decorations, resolved into the table.
Result<GrantTable> build_grant_table();

}  // namespace quorval::ipc
