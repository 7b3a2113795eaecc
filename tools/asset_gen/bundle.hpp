// Turning a front-end folder into the compiled-in asset table: the compressed streams, the script hash
// sources, the perfect hash and the small C++ index that describes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/util/result.hpp"

namespace quorval::asset_gen {

// Quality 11 is Brotli's densest. The interface is compressed once per build of its files and decoded on
// every request, and the decoder's speed barely depends on the quality, so the smaller table wins; the
// generator compresses files in parallel to keep the build step short (see bench/assets for the figures).
inline constexpr int kDefaultQuality = 11;
// Every stream declares a 22-bit (4 MiB) window.
inline constexpr int kWindowBits = 22;

struct SourceFile {
  std::string key;  // "/" + path relative to the folder, "/"-separated
  std::filesystem::path path;
};

// The regular files below `folder`, sorted by key, and every folder visited (so the build can notice a file
// that is added or removed).
struct FolderScan {
  std::vector<SourceFile> files;
  std::vector<std::filesystem::path> folders;
};
Result<FolderScan> scan_folder(const std::filesystem::path& folder);

// "'sha256-<standard Base64>'": a script hash source of the security policy.
std::string script_hash_source(std::string_view bytes);

// One complete Brotli stream of `bytes` with a 22-bit window.
std::vector<std::uint8_t> compress(std::string_view bytes, int quality, std::string_view key);

struct Options {
  std::filesystem::path input;
  std::filesystem::path output;  // folder of the generated files
  std::string name;              // stem of the generated files and symbols: letters, digits, "_"
  std::string function;          // name of the generated accessor in quorval::assets
  std::filesystem::path depfile; // optional
  int quality = kDefaultQuality;
  unsigned jobs = 0;             // 0: one per processor
};

// Writes <output>/<name>.bin (every stream, back to back), <output>/<name>_index.cpp and the depfile. Files
// whose content would not change are left untouched, so an unchanged table is not compiled again.
Result<void> generate(const Options& options);

}  // namespace quorval::asset_gen
