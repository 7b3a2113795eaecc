// Properties of JSON values that several targets check.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/util/json.hpp"
#include "platform/util/json_text.hpp"

namespace quorval::fuzz {

// How deeply arrays and objects nest in `value`, the outermost one counted; found without recursion.
inline std::size_t nesting(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> open{{&value, 0}};
  while (!open.empty()) {
    auto [v, depth] = open.back();
    open.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& item : *v) open.emplace_back(&item, depth + 1);
  }
  return deepest;
}

// The shell's writer gives the library's text, and its text reads back to a value that is written the same.
inline bool writes_as_the_library_does(const Json& value) {
  std::string text = json_text(value);
  if (text != value.dump(-1, ' ', false, Json::error_handler_t::replace)) return false;
  return json_text(Json::parse(text)) == text;
}

}  // namespace quorval::fuzz
