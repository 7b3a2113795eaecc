// A request path of the asset scheme resolved to an embedded file: whatever the path, the answer is a key
// the assets have (or none when not even the page exists), and the MIME lookup takes any key.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.hpp"
#include "platform/app/asset_scheme.hpp"

using namespace quorval;
using namespace quorval::platform;

namespace {

// A bundle's keys without contents: resolution looks only at which keys exist.
class Keys final : public AssetProvider {
 public:
  explicit Keys(std::vector<std::string_view> keys) : keys_(std::move(keys)) {}
  bool contains(std::string_view key) const override {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
  }
  std::optional<std::vector<std::uint8_t>> get(std::string_view) const override { return std::nullopt; }
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list() const override {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all;
    for (auto key : keys_) all.emplace_back(key, std::span<const std::uint8_t>());
    return all;
  }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::vector<std::string_view> keys_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  static const Keys bundle({"/index.html", "/about.html", "/docs/index.html", "/assets/app.js", "/assets/caf\xC3\xA9.svg",
                            "/assets/space name.css", "/.hidden", "/a%2Fb"});
  static const Keys without_page({"/assets/app.js"});
  auto key = resolve_asset_key(bundle, path);
  FUZZ_CHECK(key && bundle.contains(*key));
  auto other = resolve_asset_key(without_page, path);
  FUZZ_CHECK(!other || without_page.contains(*other));
  FUZZ_CHECK(!asset_mime_type(path).empty());
  return 0;
}
