/*
 * Builds the shell's compiled-in application context: the main window entry, the content security
 * policy, the development URL and front-end folder, bundle icons, the runtime binary, package
 * information and the default icon, plus the updater component's settings. Each value that
 * ConfigInputs may give falls back to its build setting when empty. The dev URL and the version
 * are checked while the context is built, and either failure ends build_shell_context with
 * kUnwrapFailure followed by the reason. build_updater_settings runs separately and takes a
 * version the caller has already parsed.
 */
#include "lib/config/shell_config.hpp"

#include "lib/config/build_settings.hpp"
#include "platform/app/schemes.hpp"
#include "platform/util/ascii.hpp"
#include "platform/util/json.hpp"

namespace quorval::config {
namespace {

// The default window icon's pixels, made by tools/icons from the product's one source picture.
constexpr unsigned char kDefaultIconRgba[] = {
#include "lib/config/default_icon.inc"
};
// Ties the included pixel list to the 32 x 32 size that default_icon reports, so an include of any
// other size stops the build.
static_assert(sizeof kDefaultIconRgba == 32 * 32 * 4, "the default icon is 32 x 32 RGBA");

// A URL as the build settings need it: a scheme, "://", a host, an optional port and path.
Result<void> check_url(const std::string& text) {
  auto colon = text.find("://");
  // The scheme must be non-empty and come before "://"; "localhost:5173" on its own is refused
  // here.
  if (colon == std::string::npos || colon == 0) return err("relative URL without a base");
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    // The first character must be a letter; later ones may also be digits, '+', '-' or '.'.
    bool ok = is_ascii_alpha(c) || (i > 0 && (is_ascii_digit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return err("invalid URL scheme");
  }
  std::string rest = text.substr(colon + 3);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string host = authority.substr(0, authority.rfind(':') == std::string::npos ? authority.size() : authority.rfind(':'));
  if (host.empty()) return err("empty host");
  if (auto port_at = authority.rfind(':'); port_at != std::string::npos) {
    std::string port = authority.substr(port_at + 1);
    // One to five digits, then a value of at most 65535; "70000" passes the length and digit
    // checks and fails on value.
    if (port.empty() || port.size() > 5) return err("invalid port number");
    for (char c : port)
      if (!is_ascii_digit(c)) return err("invalid port number");
    if (std::stoul(port) > 65535) return err("invalid port number");
  }
  // A space or control character anywhere in the whole text refuses it, not only in the host.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= ' ') return err("invalid domain character");
  return ok();
}

Error unwrap_failure(const std::string& reason) { return err(std::string(kUnwrapFailure) + ": " + reason); }

}  // namespace

std::string content_security_policy() {
  // connect-src allows the IPC scheme and origin, and loopback WebSocket and HTTP on any port.
  return std::string("default-src 'self'; connect-src 'self' ") + std::string(platform::kIpcSchemeSource) + " " +
         std::string(platform::kIpcHttpOrigin) +
         " ws://127.0.0.1:* http://127.0.0.1:*; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:; script-src 'self'";
}

platform::Icon default_icon() {
  return platform::Icon{32, 32, std::vector<std::uint8_t>(std::begin(kDefaultIconRgba), std::end(kDefaultIconRgba))};
}

const platform::WindowConfig* main_window_config(const platform::AppConfig& config) {
  for (const auto& window : config.windows)
    if (window.label == platform::kMainWindowLabel) return &window;
  return nullptr;
}

Result<platform::AppContext> build_shell_context(const ConfigInputs& inputs) {
  platform::AppContext context;
  platform::AppConfig& config = context.config;

  config.product_name = kProductName;
  // The same text is stored in the config and parsed later, so a version that does not parse stops
  // the build after the config has been filled.
  const std::string version_text = inputs.version.empty() ? build::version : inputs.version;
  config.version = version_text;
  config.identifier = build::identifier;

  platform::WindowConfig main;
  main.label = platform::kMainWindowLabel;
  main.create = true;
  main.url = "index.html";
  main.title = kProductName;
  main.width = 1600;
  main.height = 1000;
  main.min_width = 1100;
  main.min_height = 680;
  main.center = true;
  main.visible = false;  // setup shows it once it is sized and placed
  main.decorations = false;
  main.native_file_drop = false;
  main.background_color = platform::Rgba{5, 8, 11, 255};
  main.background_throttling = false;
  config.windows.push_back(main);

  config.security.csp = content_security_policy();
  config.security.csp_unmodified = {"style-src"};

  // The URL is checked before it is stored; on failure no context is returned.
  if (auto url = check_url(inputs.dev_url); !url.ok()) return unwrap_failure(url.error_text());
  config.dev_url = inputs.dev_url;
  config.frontend_dist = kFrontendDist;

  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.external_binaries = {"binaries/quorval-runtime"};

  auto version = SemVer::parse(version_text);
  if (!version.ok()) return unwrap_failure(version.error_text());
  context.package = platform::PackageInfo{kProductName, std::move(version).value(), "", kDescription, kPackageName};

  context.default_icon = default_icon();
  return context;
}

Result<updater::ComponentSettings> build_updater_settings(const ConfigInputs& inputs, const SemVer& version) {
  Json updater = Json::object();
  // The endpoint array always holds exactly one entry; the endpoint, public key and extra CA each
  // fall back to the build setting when the input is empty.
  updater["endpoints"] = Json::array({inputs.update_endpoint.empty() ? build::update_endpoint : inputs.update_endpoint});
  updater["pubkey"] = inputs.update_pubkey.empty() ? build::update_pubkey : inputs.update_pubkey;
  std::string extra_ca = inputs.update_extra_ca.empty() ? build::update_extra_ca : inputs.update_extra_ca;
  // A failure comes back with the component's own text, without the kUnwrapFailure prefix.
  auto settings = QV_TRY(updater::Settings::from_json(updater, std::move(extra_ca)));
  return updater::ComponentSettings{std::move(settings), version, updater::read_package_kind()};
}

}  // namespace quorval::config
