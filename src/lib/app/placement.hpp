// Placement of window "main" on the work area of its monitor.
#pragma once

#include <memory>
#include <optional>

#include "platform/app/app_handle.hpp"
#include "platform/app/window.hpp"

namespace quorval::shell {

struct Placement {
  platform::PhysicalSize size;
  platform::PhysicalPosition position;
  // The configured minimum, lowered to the work area on an axis where it does not fit, so that the window's
  // own minimum does not undo the placement; none when it fits on both axes.
  std::optional<platform::PhysicalSize> min_size;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// The configured size and minimum of a window, in logical units (a minimum that is not configured is 0).
struct WindowSizing {
  double width = 1600;
  double height = 1000;
  double min_width = 0;
  double min_height = 0;
};

// Per axis: the configured size times the scale, at most 94 % of the work area, at least the minimum times
// the scale, at most the work area, rounded half away from zero and saturated to an unsigned 32-bit value;
// centred in the work area (halves rounded down). The minimum holds for what the user does afterwards, within
// the work area.
Placement compute_placement(const WindowSizing& sizing, platform::PhysicalSize work_area,
                            platform::PhysicalPosition work_area_position, double scale);

// Window "main" with its webview, when its window carries only that webview; otherwise null.
std::shared_ptr<platform::Window> main_window(platform::AppHandle& app);

// Sizes window "main" against its current (else primary) monitor's work area, centres it there and shows it.
// Each failing window operation is dropped; with no monitor known the window is shown where it is.
void place_and_show(platform::Window& window, const WindowSizing& sizing);

// The sizing of window "main" from the configuration (1600 x 1000 and no minimum when there is no such entry).
WindowSizing main_window_sizing(const platform::AppConfig& config);

}  // namespace quorval::shell
