// Standard Base64 both ways: bytes encode and decode back; a text that decodes is the one encoding of its
// bytes (the decoder is strict); a fault is worded in both contexts.
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "check.hpp"
#include "platform/util/base64.hpp"

using namespace quorval;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  std::string encoded = base64::encode(bytes);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  auto back = base64::decode(encoded);
  FUZZ_CHECK(std::holds_alternative<std::vector<std::uint8_t>>(back));
  FUZZ_CHECK(std::get<std::vector<std::uint8_t>>(back) == std::vector<std::uint8_t>(data, data + size));

  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = base64::decode(text);
  if (auto* got = std::get_if<std::vector<std::uint8_t>>(&decoded)) {
    FUZZ_CHECK(base64::encode(*got) == text);
  } else {
    const auto& fault = std::get<base64::DecodeError>(decoded);
    FUZZ_CHECK(!base64::describe_for_payload(fault).empty());
    FUZZ_CHECK(!base64::describe_for_minisign(fault).empty());
  }
  return 0;
}
