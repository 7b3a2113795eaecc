#include "platform/components/updater/package_kind.hpp"

#include <cstddef>

namespace quorval::updater {

// The mark as the packaging step finds it: a magic prefix that occurs nowhere else in the executable, then a
// field of a fixed size holding the kind's name padded with NUL bytes. It lives in writable data so that it
// is emitted once, as it is, and is read through a volatile access so the compiler cannot fold the name
// into the code that reads it. The packaging step must be changed together with this layout.
constexpr std::size_t kMarkFieldSize = 16;
struct PackageKindMark {
  char magic[32];  // the magic text padded with NUL bytes
  char field[kMarkFieldSize];
};

}  // namespace quorval::updater

// The mark has a C name so that the product's link can require it (packaging/CMakeLists.txt): the shell
// carries it even while none of its code reads it yet, and the packaging step always finds it.
extern "C" {
[[gnu::used]] volatile quorval::updater::PackageKindMark quorval_package_kind_mark = {"QUORVAL-PACKAGE-KIND-MARK:v1",
                                                                                      "appimage"};
}

namespace quorval::updater {
namespace {

constexpr std::pair<std::string_view, PackageKind> kNames[] = {
    {"deb", PackageKind::Deb}, {"rpm", PackageKind::Rpm},   {"appimage", PackageKind::AppImage},
    {"msi", PackageKind::Msi}, {"nsis", PackageKind::Nsis},
};

}  // namespace

PackageKind package_kind_from_name(std::string_view name) {
  for (const auto& [text, kind] : kNames)
    if (text == name) return kind;
  return PackageKind::None;
}

std::string_view package_kind_name(PackageKind kind) {
  for (const auto& [text, k] : kNames)
    if (k == kind) return text;
  return {};
}

PackageKind read_package_kind() {
  char field[kMarkFieldSize];
  std::size_t length = 0;
  for (; length < kMarkFieldSize; ++length) {
    field[length] = quorval_package_kind_mark.field[length];
    if (field[length] == '\0') break;
  }
  return package_kind_from_name(std::string_view(field, length));
}

}  // namespace quorval::updater
