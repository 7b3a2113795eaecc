#include "platform/components/opener/desktop_opener.hpp"

#include "platform/util/fmt.hpp"
#include "platform/util/spawn.hpp"

namespace quorval::platform {
namespace {

constexpr std::string_view kLauncherFailed = "failed to start {}: {}";

}  // namespace

Result<void> DesktopOpener::open_url(const std::string& url) {
  // A URL that holds a NUL character cannot be passed whole: the start refuses it, and nothing is opened.
  auto started = spawn_detached(SpawnOptions{.program = launcher_,
                                             .args = {url},
                                             .env = without_appimage_entries(current_environment()),
                                             .new_session = true});
  if (!started) return err(format(kLauncherFailed, launcher_, started.error_text()));
  return ok();
}

std::shared_ptr<Opener> make_desktop_opener() { return std::make_shared<DesktopOpener>(); }

}  // namespace quorval::platform
