/*
 * Sizes window "main" and centres it on a monitor's work area. compute_placement works out, per
 * axis, the size, the position and a minimum lowered to fit. place_and_show picks the monitor and
 * applies the result, setting the minimum first.
 */
#include "lib/app/placement.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "lib/config/shell_config.hpp"
#include "platform/app/window_labels.hpp"

namespace quorval::shell {
namespace {

// fmin and fmax ignore a NaN operand, so a minimum that is not a number leaves the size unchanged.
std::uint32_t axis(double configured, double minimum, std::uint32_t work, double scale) {
  // For example, 1600 logical at scale 1.5 on a 1920-wide work area gives 2400, cut to 1804.8 and
  // kept by a zero minimum, which rounds to 1805. A minimum of 1400 would raise it to 2100, and
  // the last cap brings that to 1920.
  double t = configured * scale;
  t = std::fmin(t, 0.94 * work);
  t = std::fmax(t, minimum * scale);
  t = std::fmin(t, static_cast<double>(work));
  double rounded = std::round(t);  // halves away from zero
  // A negative size with a negative minimum ends up here and becomes 0.
  if (!(rounded >= 0)) return 0;
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

// The minimum of one axis in physical pixels, and whether it had to be lowered to fit the work area. A
// minimum that is not a number is none.
std::pair<std::uint32_t, bool> minimum(double configured, std::uint32_t work, double scale) {
  double t = configured * scale;
  // A zero or negative minimum gives none. The test is made before rounding, so 1920.4 against a
  // 1920 work area counts as lowered to 1920.
  if (!(t > 0)) return {0, false};
  if (t > work) return {work, true};
  return {static_cast<std::uint32_t>(std::round(t)), false};
}

std::int32_t centred(std::int32_t origin, std::uint32_t work, std::uint32_t size) {
  // A window wider than the work area starts at its origin. Otherwise, 1805 on 1920 leaves 115,
  // and the offset is 57.
  std::uint32_t half = size <= work ? (work - size) / 2 : 0;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(origin) + half);
}

}  // namespace

Placement compute_placement(const WindowSizing& sizing, platform::PhysicalSize work_area,
                            platform::PhysicalPosition work_area_position, double scale) {
  Placement p;
  p.size.width = axis(sizing.width, sizing.min_width, work_area.width, scale);
  p.size.height = axis(sizing.height, sizing.min_height, work_area.height, scale);
  p.position.x = centred(work_area_position.x, work_area.width, p.size.width);
  p.position.y = centred(work_area_position.y, work_area.height, p.size.height);
  auto [min_width, width_lowered] = minimum(sizing.min_width, work_area.width, scale);
  auto [min_height, height_lowered] = minimum(sizing.min_height, work_area.height, scale);
  // Set only when an axis was lowered; the other axis then carries its own minimum, or 0 when it
  // had none.
  if (width_lowered || height_lowered) p.min_size = platform::PhysicalSize{min_width, min_height};
  return p;
}

std::shared_ptr<platform::Window> main_window(platform::AppHandle& app) {
  auto window = app.webview_window(platform::kMainWindowLabel);
  if (!window) return nullptr;
  for (const auto& label : window->webview_labels())
    if (label != platform::kMainWindowLabel) return nullptr;
  return window;
}

WindowSizing main_window_sizing(const platform::AppConfig& config) {
  const platform::WindowConfig* main = config::main_window_config(config);
  if (!main) return WindowSizing{};
  // A minimum that is not set becomes 0, which minimum() treats as none.
  return WindowSizing{main->width, main->height, main->min_width.value_or(0), main->min_height.value_or(0)};
}

void place_and_show(platform::Window& window, const WindowSizing& sizing) {
  std::optional<platform::Monitor> monitor;
  if (auto current = window.current_monitor(); current.ok()) monitor = *current;
  if (!monitor) {
    if (auto primary = window.primary_monitor(); primary.ok()) monitor = *primary;
  }
  if (monitor) {
    Placement p = compute_placement(sizing, monitor->work_area_size, monitor->work_area_position, monitor->scale_factor);
    // Set before the size, so a minimum that did not fit is already lowered when the size is
    // applied.
    if (p.min_size) (void)window.set_min_size(*p.min_size);
    (void)window.set_size(p.size);
    (void)window.set_position(p.position);
  }
  (void)window.show();
}

}  // namespace quorval::shell
