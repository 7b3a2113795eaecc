// Reading JSON text that comes from outside (a page's call, a server's answer) into a value. The library's
// reader keeps its own stack, but much of what is done with a value afterwards (writing it out, copying or
// comparing it) recurses once per level of nesting, so a value from outside may nest only so deep: a page
// that sends 50,000 nested arrays must get an error, not end the shell on a stack overflow.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/util/json_fwd.hpp"

namespace quorval {

// Arrays and objects inside one another, the outermost one counted. Far more than any message of this
// system nests, and far less than what the writers' recursion could not take on the smallest thread stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Why a text could not be read.
struct JsonFault {
  enum class Kind { Syntax, TooDeep };
  Kind kind = Kind::Syntax;
  // Where the reader stopped, counted as the library counts it: the bytes taken up to and including the one
  // it could not take.
  std::size_t byte = 0;
  // The library's own message for a syntax fault; empty for nesting that is too deep.
  std::string message;
};

// Reads `text` as exactly one JSON value, as the library's strict reader does (a leading byte order mark
// skipped, white space around the value, nothing after it, no comments), except that an array or object
// nested more than `max_depth` deep is a fault at its opening bracket. Whichever fault comes first in the
// text is told. Nothing here recurses.
std::optional<JsonFault> read_json(std::string_view text, Json& value, std::size_t max_depth = kMaxJsonDepth);

}  // namespace quorval
