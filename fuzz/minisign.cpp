// Minisign public keys and signatures as the updater reads them, from their Base64 form: read as given and
// read after encoding (so the readers' inner lines are reached), then a signature that reads is checked
// against a key and a message without crashing.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "check.hpp"
#include "platform/components/updater/minisign.hpp"
#include "platform/util/base64.hpp"

using namespace quorval;
using namespace quorval::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string encoded = base64::encode(std::span<const std::uint8_t>(data, size));
  for (std::string_view form : {text, std::string_view(encoded)}) {
    auto key = minisign::read_public_key(form);
    auto signature = minisign::read_signature(form);
    if (!signature.ok()) {
      FUZZ_CHECK(!signature.error_text().empty());
      continue;
    }
    minisign::PublicKey some_key = key.ok() ? *key : minisign::PublicKey{};
    some_key.key_id = signature->key_id;
    FUZZ_CHECK(!minisign::verify(some_key, *signature, std::span<const std::uint8_t>(data, size)).ok());
    minisign::PrehashState hash;
    hash.update(std::span<const std::uint8_t>(data, size));
    (void)minisign::verify_prehashed(some_key, *signature, hash.finish());
  }
  return 0;
}
