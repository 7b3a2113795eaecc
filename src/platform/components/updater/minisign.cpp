#include "platform/components/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/util/base64.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::updater::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init only fails when the system offers no source of randomness, which verification never uses.
    if (sodium_init() < 0) return;
  });
}

Error invalid_encoding() { return err(std::string(kInvalidEncoding)); }

// The lines of a key or signature file; a line break may be "\n" or "\r\n", and the last one may be missing.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes one Base64 line inside a minisign file; its length must be exactly `size`.
Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto decoded = base64::decode(line);
  if (auto* e = std::get_if<base64::DecodeError>(&decoded)) return err(base64::describe_for_minisign(*e));
  auto bytes = std::get<std::vector<std::uint8_t>>(std::move(decoded));
  if (bytes.size() != size) return invalid_encoding();
  return bytes;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Result<PublicKey> read_public_key(std::string_view base64_file) {
  auto decoded = base64::decode(base64_file);
  if (auto* e = std::get_if<base64::DecodeError>(&decoded)) return err(base64::describe_for_minisign(*e));
  auto file = std::get<std::vector<std::uint8_t>>(std::move(decoded));
  auto lines = lines_of(as_text(file));
  if (lines.size() < 2 || !starts_with(lines[0], kUntrustedPrefix)) return invalid_encoding();
  auto bytes = QV_TRY(decode_line(lines[1], kKeyLineBytes));
  if (bytes[0] != 'E' || bytes[1] != 'd') return err(std::string(kUnsupportedAlgorithm));
  PublicKey key;
  std::copy_n(bytes.begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes.begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> read_signature(std::string_view base64_file) {
  auto decoded = base64::decode(base64_file);
  if (std::holds_alternative<base64::DecodeError>(decoded)) return err(format(kUndecodableSignature, base64_file));
  auto file = std::get<std::vector<std::uint8_t>>(std::move(decoded));
  auto lines = lines_of(as_text(file));
  if (lines.size() < 4 || !starts_with(lines[0], kUntrustedPrefix) || !starts_with(lines[2], kTrustedPrefix))
    return invalid_encoding();
  auto bytes = QV_TRY(decode_line(lines[1], kSignatureLineBytes));
  Signature sig;
  if (bytes[0] == 'E' && bytes[1] == 'D') {
    sig.prehashed = true;
  } else if (bytes[0] == 'E' && bytes[1] == 'd') {
    sig.prehashed = false;
  } else {
    return err(std::string(kUnexpectedAlgorithm));
  }
  std::copy_n(bytes.begin() + 2, 8, sig.key_id.begin());
  std::copy_n(bytes.begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = QV_TRY(decode_line(lines[3], 64));
  std::copy_n(global.begin(), 64, sig.global_signature.begin());
  return sig;
}

PrehashState::PrehashState() {
  static_assert(sizeof(state_) >= sizeof(crypto_generichash_state));
  init_sodium();
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, crypto_generichash_BYTES_MAX);
}

void PrehashState::update(std::span<const std::uint8_t> chunk) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_), chunk.data(), chunk.size());
}

std::array<std::uint8_t, 64> PrehashState::finish() {
  static_assert(crypto_generichash_BYTES_MAX == 64);
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), digest.data(), digest.size());
  return digest;
}

namespace {

// Checks the key id, the signature over `message` (the data, or its hash for the prehashed algorithm) and the
// global signature over the signature and its trusted comment.
Result<void> verify_message(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> message) {
  init_sodium();
  if (key.key_id != sig.key_id) return err(std::string(kDifferentKey));
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return err(std::string(kVerificationFailed));
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return err(std::string(kVerificationFailed));
  return ok();
}

}  // namespace

Result<void> verify_prehashed(const PublicKey& key, const Signature& sig, const std::array<std::uint8_t, 64>& digest) {
  if (!sig.prehashed) return err(std::string(kUnexpectedAlgorithm));
  return verify_message(key, sig, digest);
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  // The data is verified where it lies: the prehashed form hashes it in one pass, the legacy form hands it
  // to Ed25519 as it is. No copy of the package is made.
  if (!sig.prehashed) return verify_message(key, sig, data);
  PrehashState state;
  state.update(data);
  return verify_message(key, sig, state.finish());
}

Result<void> verify(std::string_view base64_public_key, std::string_view base64_signature,
                    std::span<const std::uint8_t> data) {
  auto key = QV_TRY(read_public_key(base64_public_key));
  auto sig = QV_TRY(read_signature(base64_signature));
  return verify(key, sig, data);
}

}  // namespace quorval::updater::minisign
