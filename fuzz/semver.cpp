// Semantic versions: a version that parses prints as a text that parses back to it, and precedence is an
// order (reflexive, antisymmetric) over two versions cut from the input.
#include <compare>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "platform/util/semver.hpp"

using namespace quorval;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto whole = SemVer::parse(text);
  if (whole.ok()) {
    auto again = SemVer::parse(whole->to_string());
    FUZZ_CHECK(again.ok() && *again == *whole);
    FUZZ_CHECK(compare_precedence(*whole, *again) == std::strong_ordering::equal);
  }
  std::size_t cut = text.find('|');
  if (cut == std::string_view::npos) return 0;
  auto a = SemVer::parse(text.substr(0, cut));
  auto b = SemVer::parse(text.substr(cut + 1));
  if (a.ok() && b.ok()) {
    auto ab = compare_precedence(*a, *b);
    auto ba = compare_precedence(*b, *a);
    FUZZ_CHECK((ab == std::strong_ordering::less) == (ba == std::strong_ordering::greater));
    FUZZ_CHECK((ab == std::strong_ordering::equal) == (ba == std::strong_ordering::equal));
  }
  return 0;
}
