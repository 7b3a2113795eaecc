// Verification of minisign signatures on update packages, written on libsodium.
//
// The public key and the signature are given as the Base64 form of their files' text: the key file is a
// comment line and the key line; the signature file is a comment line, the signature line, the trusted
// comment line and the global signature line. Both the prehashed algorithm ("ED": Ed25519 over the
// BLAKE2b-512 hash of the data) and the legacy one ("Ed": Ed25519 over the data itself) verify; the global
// signature over the signature and the trusted comment is checked too.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/util/result.hpp"

namespace quorval::updater::minisign {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kDifferentKey = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kUndecodableSignature =
    "The signature {} could not be decoded, please check if it is a valid base64 string. The signature must be "
    "the contents of the package's .sig file, given as a string.";

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public key from the Base64 form of its file.
Result<PublicKey> read_public_key(std::string_view base64_file);

// Reads a signature from the Base64 form of its file.
Result<Signature> read_signature(std::string_view base64_file);

// The BLAKE2b-512 hash that the prehashed algorithm signs, fed chunk by chunk (so a package can be hashed
// while it arrives).
class PrehashState {
 public:
  PrehashState();
  void update(std::span<const std::uint8_t> chunk);
  std::array<std::uint8_t, 64> finish();

 private:
  alignas(64) unsigned char state_[384];
};

// Verifies a prehashed signature against the hash of the data (from PrehashState), with the same checks
// and texts as `verify`.
Result<void> verify_prehashed(const PublicKey& key, const Signature& signature, const std::array<std::uint8_t, 64>& digest);

// Verifies `data` against the signature with the key. Succeeds only when the key ids match, the signature
// over the data verifies and the global signature over the signature and its trusted comment verifies.
Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// All of the above: reads the key and the signature, then verifies. The key is read first.
Result<void> verify(std::string_view base64_public_key, std::string_view base64_signature,
                    std::span<const std::uint8_t> data);

}  // namespace quorval::updater::minisign
