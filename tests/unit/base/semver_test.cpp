/*
 * Checks SemVer::parse and compare_precedence against the Semantic Versioning rules. It covers the
 * standard's precedence chain, this release line's pre-releases, build metadata being ignored, the
 * parsed fields, and texts that must be refused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/util/semver.hpp"

namespace quorval::test {
namespace {

TEST(SemVer, precedence_follows_the_examples_of_the_standard) {
  // Each version is lower than the next one.
  std::vector<std::string> ordered = {"1.0.0-alpha",       "1.0.0-alpha.1",   "1.0.0-alpha.beta",
                                      "1.0.0-beta",        "1.0.0-beta.2",    "1.0.0-beta.11",
                                      "1.0.0-rc.1",        "1.0.0",           "2.0.0",
                                      "2.1.0",             "2.1.1"};
  // Only neighbouring pairs are compared, which together cover the whole chain.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    auto a = SemVer::parse(ordered[i]);
    auto b = SemVer::parse(ordered[i + 1]);
    ASSERT_TRUE(a.ok() && b.ok()) << ordered[i] << " / " << ordered[i + 1];
    EXPECT_TRUE(compare_precedence(*a, *b) < 0) << ordered[i] << " < " << ordered[i + 1];
    // The reversed comparison must flip its sign, so the ordering is checked in both directions.
    EXPECT_TRUE(compare_precedence(*b, *a) > 0);
  }
}

TEST(SemVer, this_release_line_orders_its_pre_releases) {
  // Pre-release numbers compare as numbers and "alpha" ranks below "beta", so 28 sorts before 29.
  std::vector<std::string> ordered = {"0.2.0-alpha.28", "0.2.0-alpha.29", "0.2.0-beta", "0.2.0"};
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i)
    EXPECT_TRUE(compare_precedence(*SemVer::parse(ordered[i]), *SemVer::parse(ordered[i + 1])) < 0);
}

TEST(SemVer, build_metadata_takes_no_part_in_precedence) {
  // The two versions differ only after "+", so they must compare equal.
  EXPECT_TRUE(compare_precedence(*SemVer::parse("1.0.0+build.1"), *SemVer::parse("1.0.0+build.2")) == 0);
}

TEST(SemVer, parses_the_configured_version) {
  auto v = SemVer::parse("0.2.0-alpha.28");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_EQ(v->pre, "alpha.28");
  EXPECT_EQ(v->build, "");
  EXPECT_EQ(v->to_string(), "0.2.0-alpha.28");
}

TEST(SemVer, refuses_texts_that_are_not_versions) {
  // These fail for a missing part, an extra part, a leading zero in a numeric field, an empty
  // identifier, a "v" prefix, a non-digit in a number, or a non-ASCII character.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "v1.2.3",
                          "1.2.3+", "1.2.x", "1.2.3-é"}) {
    EXPECT_FALSE(SemVer::parse(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace quorval::test
