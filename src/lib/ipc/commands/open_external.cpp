/*
 * Checks a URL against the three allowed scheme prefixes and passes it, unchanged, to the
 * application's opener only when one of them matches.
 */
#include "lib/ipc/commands/inline_commands.hpp"

#include <array>

#include "platform/util/ascii.hpp"
#include "platform/util/fmt.hpp"
#include "platform/util/json.hpp"

namespace quorval::ipc {
namespace {

constexpr std::array<std::string_view, 3> kAllowedPrefixes = {"https://", "http://", "mailto:"};

}  // namespace

bool is_openable_url(std::string_view url) {
  for (auto prefix : kAllowedPrefixes) {
    if (url.size() < prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i) same = ascii_lower(url[i]) == prefix[i];
    if (same) return true;
  }
  return false;
}

Result<Json> open_external(platform::AppHandle& app, const std::string& url) {
  // Neither trimmed nor parsed: what is checked is exactly what the desktop's handler receives.
  if (!is_openable_url(url)) return err(format(kRefuseToOpen, url));
  QV_TRY_VOID(app.opener().open_url(url));
  return Json(nullptr);
}

}  // namespace quorval::ipc
