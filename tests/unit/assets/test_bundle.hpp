// The table generated from tests/unit/assets/bundle, and helpers to read that folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "lib/assets/web_asset_table.hpp"

namespace quorval::assets {
const WebAssetTable& test_bundle_assets();
}  // namespace quorval::assets

namespace quorval::test {

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the bundle by its key ("/" + relative path).
inline std::map<std::string, std::vector<std::uint8_t>> bundle_files() {
  std::map<std::string, std::vector<std::uint8_t>> files;
  const std::filesystem::path root = TEST_BUNDLE_DIR;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files["/" + entry.path().lexically_relative(root).generic_string()] = read_bytes(entry.path());
  return files;
}

}  // namespace quorval::test
