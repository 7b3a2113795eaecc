// Keys and signatures made with the real minisign tool at test time.
#pragma once

#include <filesystem>
#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {

struct MinisignKey {
  std::filesystem::path secret;
  std::string public_base64;  // the Base64 form of the public key file, as the settings hold it
};

// Makes a key pair without a password in `dir` under `name`.
MinisignKey make_minisign_key(const TempDir& dir, const std::string& name);

// Signs `file` and answers the Base64 form of the signature file. `legacy` signs without prehashing.
std::string sign_file(const MinisignKey& key, const std::filesystem::path& file, bool legacy = false,
                      const std::string& trusted_comment = "timestamp:1 file:package");

// `size` bytes of a fixed pseudo-random sequence.
std::string random_bytes(std::size_t size, unsigned seed);

}  // namespace quorval::test
