// UTF-8 checks for what the runtime prints and for paths shown in notices.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorval::sidecar {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed part replaced by U+FFFD: each maximal prefix of a valid sequence that is cut
// short, and each byte that cannot begin a sequence, becomes one replacement character.
std::string lossy_utf8(std::string_view bytes);

// `text` (well-formed UTF-8) without the characters of the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace quorval::sidecar
