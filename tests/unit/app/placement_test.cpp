/*
 * Checks compute_placement, which sizes the main window for the work area and centres it there,
 * and the defaults of main_window_sizing. The cases show the size as the configured size times the
 * scale, capped at 94 % of the work area rounded, then raised to the minimum. A minimum that does
 * not fit the work area is itself lowered to it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/app/placement.hpp"

namespace quorval::test {

using namespace quorval::shell;
namespace {

struct PlacementCase {
  platform::PhysicalSize work;
  platform::PhysicalPosition origin;
  double scale;
  platform::PhysicalSize size;
  platform::PhysicalPosition position;
};

// Width, height, minimum width and minimum height, in logical units that the scale multiplies.
const WindowSizing kMain{1600, 1000, 1100, 680};

TEST(Placement, main_window_fits_the_work_area_as_the_worked_table_says) {
  // For 1366x768, 94 % gives 1284.04 and 721.92, rounded to 1284x722, which is below 1600x1000.
  // The window is centred at (1366-1284)/2 = 41 and (768-722)/2 = 23. At scale 1.5 the wanted
  // 2400x1500 meets a cap of 2406x1354. Offsets are added to the origin and drop a half, so the
  // panel case gives 32 + 63/2 = 63.
  const PlacementCase cases[] = {
      {{1920, 1080}, {0, 0}, 1, {1600, 1000}, {160, 40}},
      {{1366, 768}, {0, 0}, 1, {1284, 722}, {41, 23}},
      {{1280, 720}, {0, 0}, 1, {1203, 680}, {38, 20}},     // 94 % below the minimum on one axis only
      {{1024, 600}, {0, 0}, 1, {1024, 600}, {0, 0}},       // smaller than the minimum: fills the work area
      {{2560, 1440}, {0, 0}, 1.5, {2400, 1354}, {80, 43}},
      {{3840, 2160}, {1920, 0}, 2, {3200, 2000}, {2240, 80}},
      {{1920, 1080}, {-1920, 0}, 1, {1600, 1000}, {-1760, 40}},
      {{1920, 1048}, {0, 32}, 1, {1600, 985}, {160, 63}},  // a 32-pixel panel at the top
  };
  for (const auto& c : cases) {
    Placement p = compute_placement(kMain, c.work, c.origin, c.scale);
    EXPECT_EQ(p.size, c.size) << c.work.width << "x" << c.work.height << " @" << c.scale;
    EXPECT_EQ(p.position, c.position) << c.work.width << "x" << c.work.height << " @" << c.scale;
  }
}

TEST(Placement, a_minimum_that_does_not_fit_the_work_area_is_lowered_to_it) {
  struct Case {
    platform::PhysicalSize work;
    double scale;
    std::optional<platform::PhysicalSize> min_size;
  } cases[] = {
      {{1920, 1080}, 1, std::nullopt},
      {{1280, 720}, 1, std::nullopt},
      {{1024, 600}, 1, platform::PhysicalSize{1024, 600}},
      {{1280, 660}, 1, platform::PhysicalSize{1100, 660}},
      {{2048, 1200}, 2, platform::PhysicalSize{2048, 1200}},
  };
  // At scale 2 the minimum is 2200x1360, larger than 2048x1200 on both axes, so both axes are
  // lowered. In 1280x660 only the height is lowered.
  for (const auto& c : cases)
    EXPECT_EQ(compute_placement(kMain, c.work, {0, 0}, c.scale).min_size, c.min_size) << c.work.width << "x" << c.work.height;
  // A zero minimum fits any work area, so nothing is lowered.
  EXPECT_EQ(compute_placement({1600, 1000, 0, 0}, {800, 600}, {0, 0}, 1).min_size, std::nullopt);
}

TEST(Placement, halves_round_away_from_zero) {
  // 0.94 x 1250 = 1175 exactly; 0.94 x 1175 = 1104.5 rounds up to 1105.
  Placement p = compute_placement({1600, 1000, 0, 0}, {1175, 1000}, {0, 0}, 1);
  EXPECT_EQ(p.size.width, 1105u);
  EXPECT_EQ(p.position.x, 35);  // (1175 - 1105) / 2
}

TEST(Placement, a_minimum_that_is_not_a_number_leaves_the_size_alone) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  Placement p = compute_placement({1600, 1000, nan, nan}, {1280, 720}, {0, 0}, 1);
  // 1203x677 is plain 94 % of 1280x720. A minimum that is a number would raise the height to 680.
  EXPECT_EQ(p.size, (platform::PhysicalSize{1203, 677}));
}

TEST(Placement, sizes_saturate_instead_of_wrapping) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(compute_placement({nan, nan, 0, 0}, {0, 0}, {0, 0}, nan).size, (platform::PhysicalSize{0, 0}));
  auto huge = compute_placement({1e12, 1e12, 0, 0}, {4294967295u, 4294967295u}, {0, 0}, 1).size;
  // 0.94 x 4294967295 still fits in 32 bits, so the width is the rounded product rather than a
  // wrapped value.
  EXPECT_EQ(huge.width, static_cast<std::uint32_t>(std::round(0.94 * 4294967295.0)));
}

TEST(Placement, without_a_window_entry_the_default_size_has_no_minimum) {
  platform::AppConfig config;  // no window labelled "main"
  WindowSizing sizing = main_window_sizing(config);
  EXPECT_EQ(sizing.width, 1600);
  EXPECT_EQ(sizing.height, 1000);
  EXPECT_EQ(sizing.min_width, 0);
  EXPECT_EQ(sizing.min_height, 0);
}

}  // namespace
}  // namespace quorval::test
