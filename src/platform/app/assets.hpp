// The embedded assets as the platform layer's asset scheme asks for them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorval::platform {

// The four operations the asset scheme needs of an asset source.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void start() const {}
  // Whether the key names an entry, whether or not it decodes. The asset scheme resolves a path by the keys
  // that exist, so a damaged entry is reported rather than replaced by the page. The default searches the
  // listing; an indexed source answers directly.
  virtual bool contains(std::string_view key) const {
    for (const auto& [k, block] : list())
      if (k == key) return true;
    return false;
  }
  // The uncompressed bytes of the entry, or nothing when the key is missing or does not decode.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every key with its compressed block.
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list() const = 0;
  // The script hash sources for a page key: the global ones, then the page's own.
  virtual std::vector<std::string> csp_hashes(std::string_view page_key) const = 0;
};

// One response of the asset scheme.
struct AssetResponse {
  int status = 200;
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

}  // namespace quorval::platform
