// The package-kind mark: a short text inside the executable that the packaging step rewrites in place
// (scripts/mark-package-kind) to name the kind of package the executable was put into. The updater reads it
// to pick the release manifest's entry for this package and to choose how to install an update.
#pragma once

#include <optional>
#include <string_view>

#include "platform/app/config.hpp"

namespace quorval::updater {

using platform::PackageKind;

// The kind the mark of this executable names (None when it names no known kind).
PackageKind read_package_kind();

// The kind for a mark's text: "deb", "rpm", "appimage", "msi" or "nsis"; anything else is None.
PackageKind package_kind_from_name(std::string_view name);

// The mark's text for a kind, and the empty text for None.
std::string_view package_kind_name(PackageKind kind);

}  // namespace quorval::updater
