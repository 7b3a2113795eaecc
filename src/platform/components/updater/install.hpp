// Installing a verified update package by the kind of package the running executable came in.
//
// - AppImage: the image file is replaced atomically: the new one is written beside it, flushed to disk, given
//   the old file's mode (and owner, when running as root) and renamed over it, so a failure leaves the old
//   file whole.
// - Debian and RPM packages: the system's package tool (dpkg -i, rpm -U, by absolute path) installs them as
//   root, through pkexec unless already root. No file that the user can write is ever named to root: another
//   program of the same user could replace it while the password prompt is open. Instead a small fixed
//   /bin/sh script runs as root with the package on its standard input (a sealed memory file, which nobody
//   can change) and the package's SHA-256, the tool and its option as arguments (never spliced into the
//   script). As root it copies its input into a folder that only root can reach, checks the copy's SHA-256
//   and only then has the tool install the copy, removing the folder afterwards. The install waits for the
//   tool's own exit, not for whatever it left holding its output, and keeps the end of that output for the
//   error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/components/updater/package_kind.hpp"
#include "platform/components/updater/updater.hpp"
#include "platform/util/result.hpp"

namespace quorval::updater {

inline constexpr std::string_view kInstallUnsupported = "updates cannot be installed for this kind of package";
inline constexpr std::string_view kReplaceFailed = "could not replace {}: {}";
inline constexpr std::string_view kWritePackageFailed = "could not write the update package {}: {}";
inline constexpr std::string_view kToolNotStarted = "could not start {}: {}";
inline constexpr std::string_view kToolFailed = "installing the update with {} failed ({}): {}";
inline constexpr std::string_view kPackageChanged =
    "the update package changed before it could be installed; nothing was installed";

struct InstallOptions {
  PackageKind kind = PackageKind::None;
  // AppImage: the image file to replace.
  std::filesystem::path appimage;
  // Debian and RPM: whether to run the package tool directly (as root) or through pkexec, the tools' paths,
  // and the folder in which root makes its private folder for the package: /tmp, where the sticky bit keeps
  // the user from moving root's folder away (a folder the user can write would not).
  bool as_root = false;
  std::string pkexec = "/usr/bin/pkexec";
  std::string dpkg = "/usr/bin/dpkg";
  std::string rpm = "/usr/bin/rpm";
  std::filesystem::path temp_parent = "/tmp";

  // The options for this process: the file it runs from (`program_file`), root when the effective user is root.
  static InstallOptions for_this_process(PackageKind kind);
};

Result<void> install_package(std::span<const std::uint8_t> bytes, const InstallOptions& options);

}  // namespace quorval::updater
