// The release manifest: a JSON document with `version`, `notes`, `pub_date` and either `platforms` (entries
// by target name, each with `url` and `signature`) or a top-level `url` and `signature`.
//
// Faults are told in the JSON reader's form "{} at line {} column {}", the position being the last character
// of the value (or of the object) where the fault shows.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/json.hpp"
#include "platform/util/result.hpp"
#include "platform/util/semver.hpp"

namespace quorval::updater {

inline constexpr std::string_view kPlatformNotFound = "the platform `{}` was not found in the response `platforms` object";
inline constexpr std::string_view kNoFallbackPlatform =
    "None of the fallback platforms `{}` were found in the response `platforms` object";

struct Release {
  std::string version;  // as the manifest gives it, less a leading "v"
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// Where this system's package is: the target name it was found under (empty for the top-level fields).
struct PackageLocation {
  std::string target;
  std::string url;
  std::string signature;
};

class Manifest {
 public:
  // Reads the document and its top-level fields: `version` (required, a semantic version, a leading "v"
  // allowed), `notes` and `pub_date` (text or null), and the type of `platforms`.
  static Result<Manifest> parse(std::string_view text);

  const Release& release() const { return release_; }

  // The package for the first of `targets` present in `platforms`, or the top-level `url` and `signature`
  // when the manifest has no `platforms`.
  Result<PackageLocation> package_for(const std::vector<std::string>& targets) const;

 private:
  Manifest() = default;
  Error at(std::string message, const std::vector<std::string>& path) const;
  Result<std::string> text_field(const Json& object, const std::vector<std::string>& object_path,
                                 const std::string& key) const;

  std::string text_;
  Json root_;
  std::map<std::string, std::size_t> ends_;  // by joined key path: the offset just past each value
  Release release_;
};

}  // namespace quorval::updater
