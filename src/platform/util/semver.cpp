/*
 * Parses strict semantic version strings into SemVer, writes them back as text and orders two
 * versions by precedence. parse first cuts off build metadata after the first '+', then the
 * pre-release after the first '-' of what remains, checks the dot-separated identifiers of each,
 * and finally requires exactly three numeric core parts. split_dots and all_digits serve both
 * parsing and compare_precedence, which compares pre-release identifiers one by one.
 */
#include "platform/util/semver.hpp"

#include <charconv>
#include <vector>

#include "platform/util/ascii.hpp"

namespace quorval {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

bool identifier_char(char c) {
  return is_ascii_alnum(c) || c == '-';
}

// Empty pieces are kept: "1..2" gives "1", "", "2" and an empty string gives one empty part, so
// callers can reject empty segments and miscounted cores.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

Result<std::uint64_t> numeric(std::string_view part, std::string_view what) {
  if (!all_digits(part)) return err("invalid " + std::string(what) + " version number: \"" + std::string(part) + "\"");
  // The zero check runs before conversion, so "0" passes but "01" fails; from_chars then rejects
  // values above the largest uint64 as out of range.
  if (part.size() > 1 && part[0] == '0')
    return err("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || ptr != part.data() + part.size())
    return err("value out of range for " + std::string(what) + " version number");
  return value;
}

Result<void> check_identifiers(std::string_view text, bool numeric_rules, std::string_view what) {
  for (auto id : split_dots(text)) {
    if (id.empty()) return err("empty identifier segment in " + std::string(what));
    for (char c : id)
      if (!identifier_char(c)) return err("unexpected character in " + std::string(what));
    // Leading zeros are refused only in all-digit pre-release identifiers: "alpha.01" fails while
    // "0a" passes, and build metadata skips this rule.
    if (numeric_rules && all_digits(id) && id.size() > 1 && id[0] == '0')
      return err("invalid leading zero in " + std::string(what) + " identifier");
  }
  return ok();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return err("empty string, expected a semver version");
  SemVer v;
  std::string_view core = text;
  // Cutting at '+' first keeps a '-' inside build metadata, as in "1.0.0+build-5", out of the
  // pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    QV_TRY_VOID(check_identifiers(v.build, false, "build metadata"));
  }
  // Only the first '-' splits, so "1.0.0-rc-1" gives pre-release "rc-1".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    QV_TRY_VOID(check_identifiers(v.pre, true, "pre-release"));
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return err("unexpected end of input while parsing version, expected major.minor.patch");
  v.major = QV_TRY(numeric(parts[0], "major"));
  v.minor = QV_TRY(numeric(parts[1], "minor"));
  v.patch = QV_TRY(numeric(parts[2], "patch"));
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without pre-release outranks one with it: 1.0.0 is greater than 1.0.0-alpha.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  auto pa = split_dots(a.pre);
  auto pb = split_dots(b.pre);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = all_digits(pa[i]), nb = all_digits(pb[i]);
    if (na && nb) {
      // Identifiers of digits compare numerically; without leading zeros the longer one is larger.
      if (auto c = pa[i].size() <=> pb[i].size(); c != 0) return c;
      if (auto c = pa[i].compare(pb[i]); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (na != nb) {
      // A numeric identifier is lower than an alphanumeric one.
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = pa[i].compare(pb[i]); c != 0) {
      return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  }
  // When every shared identifier matches, more identifiers rank higher: alpha is less than
  // alpha.1.
  return pa.size() <=> pb.size();
}

}  // namespace quorval
