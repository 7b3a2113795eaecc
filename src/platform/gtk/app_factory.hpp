// The desktop's factory of the application: the one entry into the GTK layer that the shell's start-up needs.
// This header includes no toolkit header, so what includes it stays free of GTK and WebKitGTK.
#pragma once

#include <memory>

#include "platform/app/app_handle.hpp"
#include "platform/app/builder.hpp"
#include "platform/util/result.hpp"

namespace quorval::platform {

// Makes the application on GTK and WebKitGTK from its parts: initialises the toolkit, makes the web context
// with the asset and IPC schemes and registers the updater's state. Fails with the platform's description (no
// display, say).
Result<std::unique_ptr<App>> build_gtk_app(AppParts parts, AppContext context);

}  // namespace quorval::platform
