// The configuration compiled into the shell, with the package information and the default window icon.
// Built once on the context thread; read-only afterwards.
#pragma once

#include <string>

#include "platform/app/app_handle.hpp"
#include "platform/app/config.hpp"
#include "platform/components/updater/settings.hpp"
#include "platform/util/result.hpp"

namespace quorval::config {

// The version and the identifier are build settings (QUORVAL_VERSION, QUORVAL_IDENTIFIER), which the packages
// share; a release build sets the version.
inline constexpr const char* kProductName = "Quorval";
inline constexpr const char* kPackageName = "quorval-desktop";
inline constexpr const char* kDescription =
    "Quorval desktop shell: puts the web interface in a window and runs quorval-runtime beside it.";
inline constexpr const char* kDevUrl = "http://localhost:5173";
inline constexpr const char* kFrontendDist = "../dist";

// The text with which a value that does not convert stops the build of the context.
inline constexpr const char* kUnwrapFailure = "called `Result::unwrap()` on an `Err` value";

// The values that must convert when the configuration is built. They are fixed in the product; tests give
// others to see the failure.
struct ConfigInputs {
  std::string version;  // empty: the build setting
  std::string dev_url = kDevUrl;
  std::string update_endpoint;  // empty: the build setting
  std::string update_pubkey;    // empty: the build setting
  std::string update_extra_ca;  // empty: the build setting (itself empty in the product)
};

// The content security policy: six directives in order, naming the IPC channel as the platform layer does.
std::string content_security_policy();

// The configuration, the package information and the default icon (the context without its assets).
// Fails with kUnwrapFailure and the reason when a value does not convert.
Result<platform::AppContext> build_shell_context(const ConfigInputs& inputs = {});

// The updater component's settings: the "updater" object of the plugin settings ("endpoints" with the one
// endpoint, then "pubkey"), read by the component here, at start-up, so that a fault in it stops start-up with
// the component's own text; with the installed `version` and the kind of package this executable's mark names.
Result<updater::ComponentSettings> build_updater_settings(const ConfigInputs& inputs, const SemVer& version);

// The default window icon: 32 x 32 RGBA.
platform::Icon default_icon();

// The configured window entry labelled "main", if any.
const platform::WindowConfig* main_window_config(const platform::AppConfig& config);

}  // namespace quorval::config
