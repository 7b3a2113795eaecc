// Installing a verified update package by the kind of package the running executable came in.
//
// - AppImage: the image file is replaced atomically: the new one is written beside it, flushed to disk, given
//   the old file's mode (and owner, when running as root) and renamed over it, so a failure leaves the old
//   file whole.
// - Debian and RPM packages: the package is written to a private temporary file and installed with the
//   system's package tool (dpkg -i, rpm -U, by absolute path), through pkexec unless already root. Nothing
//   runs through a shell; the tool's output is kept for the error text.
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

struct InstallOptions {
  PackageKind kind = PackageKind::None;
  // AppImage: the image file to replace.
  std::filesystem::path appimage;
  // Debian and RPM: whether to run the package tool directly (as root) or through pkexec, the tools' paths,
  // and the folder in which the private temporary folder for the package is made.
  bool as_root = false;
  std::string pkexec = "/usr/bin/pkexec";
  std::string dpkg = "/usr/bin/dpkg";
  std::string rpm = "/usr/bin/rpm";
  std::filesystem::path temp_parent;

  // The options for this process: the file named by APPIMAGE at start (else the running executable), root when the
  // effective user is root, the temporary folder from TMPDIR (else /tmp).
  static InstallOptions for_this_process(PackageKind kind);
};

Result<void> install_package(std::span<const std::uint8_t> bytes, const InstallOptions& options);

}  // namespace quorval::updater
