// Fills "{}" placeholders in a text, left to right. The shell's user-facing texts are written with "{}"
// exactly as they are quoted, so a reader can search for them; this fills them in.
#pragma once

#include <string>
#include <string_view>

namespace quorval {

namespace detail {
inline void fill_next(std::string& out, std::string_view& rest, std::string_view value) {
  auto at = rest.find("{}");
  if (at == std::string_view::npos) {
    out.append(rest);
    rest = {};
    return;
  }
  out.append(rest.substr(0, at));
  out.append(value);
  rest.remove_prefix(at + 2);
}
}  // namespace detail

// format("could not write {}: {}", path, reason). Arguments are texts; convert numbers with std::to_string.
template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(args));
  std::string_view rest = pattern;
  (detail::fill_next(out, rest, std::string_view(args)), ...);
  out.append(rest);
  return out;
}

}  // namespace quorval
