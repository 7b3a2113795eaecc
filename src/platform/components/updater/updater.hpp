// The updater component: reads its settings, checks the release manifest, downloads and verifies a
// release's package.
//
// Every operation blocks the calling thread while it waits for the network, so callers run it where
// blocking work belongs (not on the GUI thread, not on a worker that other tasks need). Failures come back as
// the texts the page is shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/components/updater/http.hpp"
#include "platform/components/updater/package_kind.hpp"
#include "platform/components/updater/settings.hpp"
#include "platform/util/result.hpp"
#include "platform/util/semver.hpp"

namespace quorval::updater {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kFetchFailed = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kDownloadStatus = "Download request failed with status: {}";
inline constexpr std::string_view kUnsupportedOs = "Unsupported OS, expected one of `linux`, `darwin` or `windows`.";
inline constexpr std::string_view kUnsupportedArch =
    "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.";

// The largest manifest read, and the largest package held in memory.
inline constexpr std::uint64_t kMaxManifestBytes = 4u << 20;
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;

// Called once per received chunk of the package with the chunk's length and the package length the
// response announced, if any.
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> package_length)>;
// Called once after the last chunk, before the package is verified.
using FinishCallback = std::function<void()>;

// A release that a check found newer than the installed version: what the page is told (version, notes)
// and what the download and the installation need. A value: copies are independent.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string target;  // the manifest's platform entry used; empty for the top-level fields
  std::string url;
  std::string signature;
  SemVer current_version;
  PackageKind kind = PackageKind::None;  // of the running executable, which decides how to install
  RequestSettings request;
  Settings settings;

  // Fetches the package with one GET, over https only (redirects included), and verifies its minisign
  // signature against the settings' public key. Answers the package only when it verifies.
  Result<std::vector<std::uint8_t>> download(const ChunkCallback& on_chunk, const FinishCallback& on_finish) const;

  friend bool operator==(const Update&, const Update&) = default;
};

class Updater {
 public:
  // Fails with "Updater does not have any endpoints set." or "The configured updater endpoint must use a
  // secure protocol like `https`.".
  static Result<Updater> create(Settings settings, SemVer current_version, PackageKind kind);

  // Asks the endpoints in order for the release manifest and answers the offered release when it is newer
  // than the installed version (Semantic Versioning precedence), else none. When every endpoint fails, the
  // last failure is answered.
  Result<std::optional<Update>> check() const;

  // The platform entries looked for, in order: "linux-x86_64-{kind}" when the executable is marked, then
  // "linux-x86_64".
  static Result<std::vector<std::string>> targets(PackageKind kind);

  const Settings& settings() const { return settings_; }

 private:
  Updater(Settings settings, SemVer current_version, PackageKind kind)
      : settings_(std::move(settings)), current_(std::move(current_version)), kind_(kind) {}
  Result<std::optional<Update>> check_endpoint(const std::string& endpoint) const;

  Settings settings_;
  SemVer current_;
  PackageKind kind_;
};

// The release a manifest offers measured against the installed version: the update, or none when it is not
// newer. Used by `Updater::check` once the manifest is fetched.
Result<std::optional<Update>> evaluate_manifest(std::string_view manifest, const Settings& settings,
                                                const SemVer& current_version, PackageKind kind);

}  // namespace quorval::updater
