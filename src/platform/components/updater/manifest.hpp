// The release manifest: a JSON document with `version`, `notes`, `pub_date` and either `platforms` (entries
// by target name, each with `url` and `signature`) or a top-level `url` and `signature`.
//
// Faults are told in the JSON reader's form "{} at line {} column {}", the position being the last character
// of the value (or of the object) where the fault shows.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What the manifest reader keeps of a value it may have to tell about: its kind in the JSON reader's words,
// its text when it is a string, and the offset just past it in the document.
struct ManifestValue {
  std::string kind;
  std::string text;
  std::size_t end = 0;
  bool is(std::string_view k) const { return kind == k; }
};

// An entry of `platforms`, with its `url` and `signature` members when it has them.
struct ManifestPlatform {
  ManifestValue value;
  std::optional<ManifestValue> url;
  std::optional<ManifestValue> signature;
};

class Manifest {
 public:
  // Reads the document and its top-level fields: `version` (required, a semantic version, a leading "v"
  // allowed), `notes` and `pub_date` (text or null), and the type of `platforms`. Time and memory grow with
  // the document's length alone, however it nests: only what the reader may need is kept.
  static Result<Manifest> parse(std::string_view text);

  const Release& release() const { return release_; }

  // The package for the first of `targets` present in `platforms`, or the top-level `url` and `signature`
  // when the manifest has no `platforms`.
  Result<PackageLocation> package_for(const std::vector<std::string>& targets) const;

  using Value = ManifestValue;
  using Platform = ManifestPlatform;

 private:
  friend class ManifestReader;
  Manifest() = default;
  Error at(std::string message, const Value& value) const;
  Result<std::string> text_field(const Value& object, const std::optional<Value>& field, std::string_view key) const;
  const Value* top(std::string_view key) const;

  std::string text_;
  Value root_;
  std::map<std::string, Value, std::less<>> top_;  // the root's members that the reader uses, by key
  std::map<std::string, Platform, std::less<>> platforms_;  // the entries of `platforms`, when an object
  Release release_;
};

}  // namespace quorval::updater
