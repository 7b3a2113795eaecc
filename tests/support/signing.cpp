/*
 * Makes minisign keys and signatures at test time by running the minisign program, and answers
 * their files in Base64 so they can be compared with settings. random_bytes gives repeatable
 * payloads to sign.
 */
#include "support/signing.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/util/base64.hpp"
#include "support/https_server.hpp"

namespace quorval::test {

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  // Keeps the low eight bits of each Mersenne Twister draw, so the same seed always gives the same
  // bytes.
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

MinisignKey make_minisign_key(const TempDir& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".key"), {}};
  auto pub = dir / (name + ".pub");
  std::string log;
  // -W leaves the secret key without a password and -f overwrites a key of the same name. The
  // Base64 covers the whole public key file.
  if (run_program({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", key.secret.string()}, &log) != 0)
    throw std::runtime_error("minisign -G failed: " + log);
  key.public_base64 = base64::encode(read_file(pub));
  return key;
}

std::string sign_file(const MinisignKey& key, const std::filesystem::path& file, bool legacy,
                      const std::string& trusted_comment) {
  // The signature lands next to the signed file, under its name plus ".sig".
  auto sig = file.string() + ".sig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", key.secret.string(), "-m", file.string(), "-x", sig,
                                   "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  std::string log;
  if (run_program(argv, &log) != 0) throw std::runtime_error("minisign -S failed: " + log);
  return base64::encode(read_file(sig));
}

}  // namespace quorval::test
