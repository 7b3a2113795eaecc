// UTF-8, checked in one place: for what the runtime prints, for paths shown in notices and errors, and for the
// JSON text the shell reads and writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorval {

// How many bytes of a well-formed UTF-8 sequence start at `p` (lead byte 0x80 or above), or, when the sequence
// is cut or broken, 0 with `prefix` set to how many of its bytes were still acceptable. The ranges exclude
// overlong forms, surrogates and code points above U+10FFFF.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t available, std::size_t& prefix);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed part replaced by U+FFFD: each maximal prefix of a valid sequence that is cut
// short, and each byte that cannot begin a sequence, becomes one replacement character.
std::string lossy_utf8(std::string_view bytes);

// `text` (well-formed UTF-8) without the characters of the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace quorval
