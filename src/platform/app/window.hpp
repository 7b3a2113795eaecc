// A window of the application with its one webview, as the shell's logic sees it. The GTK layer implements
// it; unit tests use fakes. Every method must be called on the GUI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/util/result.hpp"

namespace quorval::platform {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct Monitor {
  std::string name;
  PhysicalSize size;
  PhysicalPosition position;
  PhysicalSize work_area_size;  // the part that panels and docks leave free
  PhysicalPosition work_area_position;
  double scale_factor = 1.0;  // physical pixels per logical unit
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Theme { Light, Dark };

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;
  // Labels of the window's webviews; a window of this shell has exactly one, labelled like the window.
  virtual std::vector<std::string> webview_labels() const = 0;

  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  virtual Result<std::optional<Monitor>> monitor_from_point(double x, double y) = 0;
  virtual Result<PhysicalPosition> cursor_position() = 0;
  virtual Result<double> scale_factor() = 0;

  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalPosition> inner_position() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<void> set_size(PhysicalSize size) = 0;
  // The smallest size the user may give the window from now on (0 on an axis: no minimum).
  virtual Result<void> set_min_size(PhysicalSize size) = 0;
  virtual Result<void> set_position(PhysicalPosition position) = 0;

  virtual Result<void> show() = 0;
  virtual Result<bool> is_visible() = 0;
  // The close request: the page first gets a close-requested event that it may prevent; when nobody
  // intercepts it the window is destroyed.
  virtual Result<void> request_close() = 0;
  virtual Result<void> destroy() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<void> toggle_maximize() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<void> start_dragging() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<void> set_title(const std::string& title) = 0;
  virtual Result<std::string> title() = 0;
  virtual Result<void> set_background_color(std::optional<Rgba> color) = 0;
  virtual Result<void> set_theme(std::optional<Theme> theme) = 0;
  virtual Result<Theme> theme() = 0;
  virtual Result<bool> is_decorated() = 0;
  virtual Result<bool> is_resizable() = 0;
  virtual Result<bool> is_always_on_top() = 0;
  virtual Result<bool> is_enabled() = 0;

  // Runs a script in the window's webview; the result is not awaited. Used for event delivery.
  virtual void evaluate_script(const std::string& script) = 0;
};

}  // namespace quorval::platform
