// Semantic versions (Semantic Versioning 2.0.0): strict parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/util/result.hpp"

namespace quorval {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when none
  std::string build;  // build metadata, empty when none; takes no part in precedence

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;

  // Precedence: build metadata ignored; a pre-release is lower than its release.
  friend std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace quorval
