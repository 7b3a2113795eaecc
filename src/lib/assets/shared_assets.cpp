// Kept apart from the provider code so that a program using only `EmbeddedAssets` over a table of its own
// (the asset tests, the benchmark) needs no `embedded_web_assets` table.
#include "lib/assets/embedded_assets.hpp"

namespace quorval::assets {

std::shared_ptr<const platform::AssetProvider> shared_web_assets() {
  static const auto provider = std::make_shared<const EmbeddedAssets>(embedded_web_assets());
  return provider;
}

}  // namespace quorval::assets
