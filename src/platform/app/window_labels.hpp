// The labels of the shell's windows, named once: the one main window, and the tile windows popped out of it,
// each labelled the prefix followed by its tile id.
#pragma once

#include <string_view>

namespace quorval::platform {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kTileLabelPrefix = "tile-";

}  // namespace quorval::platform
