// The web interface's files as compiled into the shell: one Brotli stream per file, the script hash sources
// of the security policy, and a perfect hash over the keys. The generator (tools/asset_gen) writes a table of
// this shape as constant data, so nothing of it is built at start-up; it never changes at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "lib/assets/perfect_hash.hpp"

namespace quorval::assets {

struct AssetEntry {
  std::string_view key;        // "/" and the path relative to the front-end folder
  std::uint64_t offset = 0;    // of the Brotli stream in the table's blob
  std::uint64_t size = 0;      // compressed bytes
  std::uint64_t raw_size = 0;  // bytes of the file; the decoder's output must be exactly this long
};

// The inline script hashes of one HTML page.
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct WebAssetTable {
  std::span<const AssetEntry> entries;  // in slot order of the perfect hash
  const std::uint8_t* blob = nullptr;   // every stream, back to back
  std::uint64_t seed = 0;
  std::span<const Displacement> displacements;
  // One "'sha256-<base64>'" source per ".js" entry, ascending.
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;

  // The entry of exactly this key (case-sensitive), or null.
  constexpr const AssetEntry* find(std::string_view key) const {
    auto slot = perfect_slot(key, seed, displacements.data(), displacements.size(), entries.size());
    if (!slot || entries[*slot].key != key) return nullptr;
    return &entries[*slot];
  }

  std::span<const std::uint8_t> block(const AssetEntry& entry) const {
    return {blob + entry.offset, static_cast<std::size_t>(entry.size)};
  }

  // The page's own hash sources; empty for a key that is no page of the table.
  constexpr std::span<const std::string_view> page_script_hashes(std::string_view page) const {
    for (const auto& p : page_hashes)
      if (p.page == page) return p.hashes;
    return {};
  }
};

}  // namespace quorval::assets
