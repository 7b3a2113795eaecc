// The compiled-in web assets behind the platform's asset source interface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/assets/web_asset_table.hpp"
#include "platform/app/assets.hpp"
#include "platform/util/result.hpp"

namespace quorval::assets {

// Decodes one complete Brotli stream that must yield exactly `raw_size` bytes, into a new buffer.
Result<std::vector<std::uint8_t>> decode_stream(std::span<const std::uint8_t> stream, std::uint64_t raw_size);

class EmbeddedAssets final : public platform::AssetProvider {
 public:
  explicit EmbeddedAssets(const WebAssetTable& table) : table_(table) {}

  // Nothing to prepare: the table is constant data.
  void start() const override {}
  bool contains(std::string_view key) const override { return table_.find(key) != nullptr; }
  // Decodes afresh on every call; nothing is cached, so an idle shell holds only the compressed bytes.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list() const override;
  std::vector<std::string> csp_hashes(std::string_view page_key) const override;

 private:
  const WebAssetTable& table_;
};

// The table of the executable's own bundle. The library only declares it: each executable that serves the
// web interface compiles a table of its own (quorval_web_assets in tools/asset_gen/embed.cmake), so the
// product and a test shell differ in nothing but the bundle.
const WebAssetTable& embedded_web_assets();

// The one provider over that table, shared by every window's webview.
std::shared_ptr<const platform::AssetProvider> shared_web_assets();

}  // namespace quorval::assets
