// The bodies of the shell's inline commands, run on the GUI thread inside the dispatcher's call. quit, notify and
// open_external hand their work on (the exit to the event loop, the notification to a task, the URL to the
// desktop) and return; update_install holds the GUI thread through the installation and the restart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/app/app_handle.hpp"
#include "platform/util/json_fwd.hpp"
#include "platform/util/result.hpp"

namespace quorval::updates {
class PendingUpdate;
}  // namespace quorval::updates

namespace quorval::ipc {

inline constexpr std::string_view kRefuseToOpen =
    "refusing to open {}: only http, https and mailto URLs are allowed";

// Asks the event loop to exit with code 0 and answers null at once.
Result<Json> quit(platform::AppHandle& app);

// Shows a desktop notification with `title` as summary and `body` (or nothing) as body text; answers true
// whether or not a notification service shows it.
Result<Json> notify(platform::AppHandle& app, std::string title, std::optional<std::string> body);

// Whether `url` begins, ASCII letters lowered, with "https://", "http://" or "mailto:".
bool is_openable_url(std::string_view url);

// Hands an http, https or mailto URL, as received, to the desktop's default handler; answers null, the
// refusal text, or the opener's error text.
Result<Json> open_external(platform::AppHandle& app, const std::string& url);

inline constexpr std::string_view kNothingDownloaded = "no update has been downloaded";

// Installs the downloaded update while holding the pending update's slot, then tells the runtime (when a
// supervisor is registered, stopping it with its 30 s grace) and restarts into the new release: on success it
// never returns. Answers "no update has been downloaded" or the updater's install error, which leaves the entry
// as it was so that a later call installs the same bytes again.
Result<Json> update_install(platform::AppHandle& app, const updates::PendingUpdate& pending);

}  // namespace quorval::ipc
