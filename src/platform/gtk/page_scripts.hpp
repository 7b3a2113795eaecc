// Settings and scripts every webview of the application gets.
#pragma once

#include <webkit2/webkit2.h>

namespace quorval::platform {

// Turns WebKit's timer throttling and animation suspension for hidden pages off when `throttling` is false.
void apply_throttling_setting(WebKitSettings* settings, bool throttling);

// The scripts that the file-dialog, notification and opener components add to every page: alert and confirm
// become calls of the dialog component's commands, the page's Notification object calls the notification
// component, and clicks on links that open a new window call the opener component. The pages hold no grant
// for these commands, so the calls are refused and nothing is shown or opened.
void add_component_scripts(WebKitUserContentManager* content);

}  // namespace quorval::platform
