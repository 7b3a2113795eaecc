// The URL schemes of the platform layer: the asset scheme that serves the embedded interface, and the IPC
// channel's scheme that the page's client posts its calls to.
#pragma once

#include <string_view>

namespace quorval::platform {

// Pages are served as quorval://localhost/<path>; that origin is the application's own content.
inline constexpr std::string_view kAssetScheme = "quorval";
inline constexpr std::string_view kAppOrigin = "quorval://localhost";
inline constexpr std::string_view kAppUrlPrefix = "quorval://localhost/";

// Calls are POSTed to quorval-ipc://localhost/<percent-encoded command name>.
inline constexpr std::string_view kIpcScheme = "quorval-ipc";
inline constexpr std::string_view kIpcUrlPrefix = "quorval-ipc://localhost/";
// How the security policy names the IPC channel: as a scheme source, and as the HTTP origin under which the
// channel is also known.
inline constexpr std::string_view kIpcSchemeSource = "quorval-ipc:";
inline constexpr std::string_view kIpcHttpOrigin = "http://quorval-ipc.localhost";

}  // namespace quorval::platform
