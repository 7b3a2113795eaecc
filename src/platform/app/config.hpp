// The application's configuration record as the platform layer reads it. The shell fills it at build time
// (src/lib/config); the platform layer creates windows and applies the security policy from it. Read-only once
// the context is built.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/app/window.hpp"
#include "platform/app/window_labels.hpp"
#include "platform/util/semver.hpp"

namespace quorval::platform {

struct WindowConfig {
  std::string label{kMainWindowLabel};
  bool create = true;             // created when the event loop is ready
  std::string url = "index.html";  // a page of the embedded assets
  std::string title;
  double width = 800;              // logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool native_file_drop = true;
  std::optional<Rgba> background_color;
  bool background_throttling = true;  // false keeps timers and rendering at full rate when hidden
  bool resizable = true;
  bool focus = true;
};

struct SecurityConfig {
  std::string csp;                              // the content security policy text
  std::vector<std::string> csp_unmodified;      // directives the asset scheme must not add to
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_binaries;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;  // "quorval-desktop"
};

// A window icon: 8-bit RGBA rows from top to bottom.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Kinds of package an executable can have been put into, read from the mark in the executable.
enum class PackageKind { None, Deb, Rpm, AppImage, Msi, Nsis };

}  // namespace quorval::platform
