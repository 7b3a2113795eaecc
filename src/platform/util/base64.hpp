// Standard Base64 (RFC 4648, section 4): an encoder with "=" padding and a strict decoder.
//
// The decoder accepts only the 64 symbols of the standard alphabet and closing "=" padding; it refuses white
// space, missing or surplus padding and non-zero bits after the data. A fault comes back as a value that
// callers turn into the words of their own context (a saved file's payload, a minisign file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorval::base64 {

// The length of the Base64 text of `size` bytes: four characters for every three bytes, rounded up.
constexpr std::size_t encoded_size(std::size_t size) { return (size + 2) / 3 * 4; }

// Writes the `encoded_size(bytes.size())` characters of the text of `bytes` to `out`. A text may be written in
// parts, by consecutive calls, when every part but the last is a multiple of three bytes long.
void encode_into(std::span<const std::uint8_t> bytes, char* out);

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

struct DecodeError {
  enum class Kind {
    InvalidSymbol,      // a character outside the alphabet, or an "=" where none may stand
    InvalidLength,      // the text ends with a group of a single symbol
    InvalidLastSymbol,  // the last symbol carries non-zero bits that hold no data
    InvalidPadding,     // the last group of two or three symbols lacks its "=" characters
  };
  Kind kind = Kind::InvalidSymbol;
  std::uint8_t byte = 0;     // the offending character (InvalidSymbol, InvalidLastSymbol)
  std::size_t offset = 0;    // its offset in the text, from 0 (InvalidSymbol, InvalidLastSymbol)
  std::size_t length = 0;    // the length of the text (InvalidLength)
  std::uint8_t value = 0;    // the six-bit value of the last symbol (InvalidLastSymbol)
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// The decoded bytes, or the first fault found. When the text's length leaves a remainder of 1 on division by
// 4 and its last character is neither a symbol nor "=", that character is the fault; otherwise the
// characters are checked in reading order, then the length, then the padding, then the last symbol's bits.
// The bytes are written once, into a buffer of their exact size.
std::variant<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

// How many bytes a well-formed `text` decodes to (for another text, a size that `decode_into` accepts).
std::size_t decoded_size(std::string_view text);
// Decodes `text` into `out`, which holds `decoded_size(text)` bytes: nothing, or the first fault (as `decode`
// finds it), after which `out` holds no meaningful bytes.
std::optional<DecodeError> decode_into(std::string_view text, std::span<std::uint8_t> out);

// The fault in the words of a saved file's payload, e.g. "Invalid last symbol 0x42 ('B') at offset 1,
// decoded as 0b00000001.".
std::string describe_for_payload(const DecodeError& error);

// The fault in the words of a minisign key or signature, e.g. "Invalid last symbol 66, offset 1.".
std::string describe_for_minisign(const DecodeError& error);

}  // namespace quorval::base64
