/*
 * Opens a URL by starting launcher_ detached with the URL as its only argument, in the current
 * environment filtered by without_appimage_entries. A failed start becomes an error naming the
 * launcher.
 */
#include "platform/gtk/opener.hpp"

#include "platform/util/fmt.hpp"
#include "platform/util/spawn.hpp"

namespace quorval::platform {
namespace {

constexpr std::string_view kLauncherFailed = "failed to start {}: {}";

}  // namespace

Result<void> DesktopOpener::open_url(const std::string& url) {
  auto started = spawn_detached(launcher_, {url}, without_appimage_entries(current_environment()));
  // The error text names the launcher and gives the spawn error, e.g. "failed to start <launcher>:
  // <spawn error>".
  if (!started) return err(format(kLauncherFailed, launcher_, started.error_text()));
  return ok();
}

std::shared_ptr<Opener> make_desktop_opener() { return std::make_shared<DesktopOpener>(); }

}  // namespace quorval::platform
