// The release manifest as the updater reads it: a document the JSON library refuses is refused, one that is
// read gives the version the library's document gives, and the package it names is an https URL.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "platform/components/updater/http.hpp"
#include "platform/components/updater/manifest.hpp"
#include "platform/util/json.hpp"

using namespace quorval;
using namespace quorval::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = Manifest::parse(text);
  if (!Json::accept(text)) {
    FUZZ_CHECK(!manifest.ok());
    return 0;
  }
  if (!manifest.ok()) return 0;

  Json doc = Json::parse(text);
  std::string version = doc.at("version").get<std::string>();
  if (!version.empty() && version.front() == 'v') version.erase(0, 1);
  FUZZ_CHECK(manifest->release().version == version);
  FUZZ_CHECK(SemVer::parse(version).value() == manifest->release().semver);

  for (const auto& targets : {std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"},
                              std::vector<std::string>{"linux-x86_64"}}) {
    auto location = manifest->package_for(targets);
    if (location.ok()) FUZZ_CHECK(url_scheme(location->url) == "https");
  }
  return 0;
}
