/*
 * Checks how the asset scheme answers requests from the embedded test bundle. It covers which
 * entry a path resolves to and with what MIME type, and which responses carry a content security
 * policy and how that policy gets the page's script hashes. It also covers how a provider with
 * missing or undecodable entries is answered with status 500. resolve_asset_key picks the entry,
 * serve_asset builds the response from it, and page_content_security_policy merges hashes into the
 * configured policy.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/assets/embedded_assets.hpp"
#include "platform/app/asset_scheme.hpp"
#include "test_bundle.hpp"

namespace quorval::test {

using namespace quorval::platform;
namespace {

// This is the same policy the configuration test expects.
constexpr const char* kPolicy =
    "default-src 'self'; connect-src 'self' quorval-ipc: http://quorval-ipc.localhost ws://127.0.0.1:* "
    "http://127.0.0.1:*; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "script-src 'self'";

// The policy, plus the list of directives left unmodified, which holds only style-src.
SecurityConfig configured_security() { return {kPolicy, {"style-src"}}; }

// Each source gets a leading space, so the result can follow the last source of script-src
// directly.
std::string joined(const std::vector<std::string>& sources) {
  std::string out;
  for (const auto& s : sources) out += " " + s;
  return out;
}

class AssetSchemeOnTheTestBundle : public ::testing::Test {
 protected:
  // The fixture holds the bundle as the scheme sees it and, beside it, the raw bytes of each file
  // by key, so each response body can be compared with the file it came from.
  assets::EmbeddedAssets assets_{assets::test_bundle_assets()};
  std::map<std::string, std::vector<std::uint8_t>> files_ = test::bundle_files();
};

// Paths lose their query and fragment, gain a leading slash when it is missing, and have percent
// escapes decoded in either hex case. A broken escape, a NUL, an over-long path or a name the
// bundle lacks all end at /index.html. A folder name tries its index.html and a bare name tries
// its .html file, as /docs and /about show.
TEST_F(AssetSchemeOnTheTestBundle, resolves_request_paths_to_entries_or_to_the_page) {
  // This path is kMaxAssetPathBytes + 1 bytes and resolves to the page. After a '?' the same text
  // is only a query, so it does not count and app.js is still served.
  const std::string long_path = "/" + std::string(kMaxAssetPathBytes, 'a');
  struct Case {
    std::string path;
    std::string key;
    std::string mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html?x=1", "/index.html", "text/html"},
      {"/index.html?window=tile-7&tile=abc#top", "/index.html", "text/html"},
      {"/?x=1", "/index.html", "text/html"},
      // A module requested by a name the build does not have gets the page, which does not run as a script.
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/favicon-draft.ico", "/favicon-draft.ico", "image/x-icon"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.js.map", "/assets/app.js.map", "application/json"},
      {"/assets/space%20name.css", "/assets/space name.css", "text/css"},
      {"/assets/caf%C3%A9.svg", "/assets/caf\xc3\xa9.svg", "image/svg+xml"},
      {"/assets/caf%c3%a9.svg", "/assets/caf\xc3\xa9.svg", "image/svg+xml"},
      {"/assets/face.woff2", "/assets/face.woff2", "font/woff2"},
      {"/assets/clip.mp3", "/assets/clip.mp3", "audio/mpeg"},
      {"/assets/mark.png", "/assets/mark.png", "image/png"},
      {"/assets/data.bin", "/assets/data.bin", "application/octet-stream"},
      {"/assets/empty.txt", "/assets/empty.txt", "text/plain"},
      {"assets/app.js", "/assets/app.js", "text/javascript"},
      // One trailing "/" is dropped, then the page fall-backs apply.
      {"/assets/app.js/", "/assets/app.js", "text/javascript"},
      {"/assets/app.js//", "/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/Index.html", "/index.html", "text/html"},
      // Hostile paths find nothing but the page: there is no file system behind the table.
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
      {"/assets/..%2Fabout.html", "/index.html", "text/html"},
      {"/assets/app.js%00", "/index.html", "text/html"},
      {"/assets/app.js%00.png", "/index.html", "text/html"},
      {"/assets/app%2", "/index.html", "text/html"},
      {"/assets/app.js%", "/index.html", "text/html"},
      {"/assets/app%zz.js", "/index.html", "text/html"},
      {"/about%2", "/index.html", "text/html"},
      {std::string("/assets/app.js\0", 15), "/index.html", "text/html"},
      {long_path, "/index.html", "text/html"},
      {"/assets/app.js?" + long_path, "/assets/app.js", "text/javascript"},
  };
  // Each case checks the resolved key, then the whole response: status 200, the MIME type of that
  // key, and a body equal byte for byte to the bundle's file under it.
  for (const auto& c : cases) {
    SCOPED_TRACE("path " + c.path.substr(0, 80));
    EXPECT_EQ(resolve_asset_key(assets_, c.path), c.key);
    AssetResponse r = serve_asset(assets_, configured_security(), c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mime, c.mime);
    EXPECT_TRUE(r.body == files_.at(c.key));
  }
}

TEST_F(AssetSchemeOnTheTestBundle, pages_carry_the_policy_with_their_hash_sources_in_script_src) {
  auto expected = [&](const std::string& key) {
    return std::string(
               "default-src 'self'; connect-src 'self' quorval-ipc: http://quorval-ipc.localhost "
               "ws://127.0.0.1:* http://127.0.0.1:*; img-src 'self' data: blob:; style-src 'self' "
               "'unsafe-inline'; font-src 'self' data:; script-src 'self'") +
           joined(assets_.csp_hashes(key));
  };
  // Each of these paths resolves to a page, including the missing module, so each response carries
  // exactly one header.
  for (const char* path : {"/", "/index.html?x=1", "/assets/missing.js", "/docs/", "/about"}) {
    AssetResponse r = serve_asset(assets_, configured_security(), path);
    // The hashes come from the resolved page, not from the path as it was requested.
    std::string key = *resolve_asset_key(assets_, path);
    ASSERT_EQ(r.headers.size(), 1u) << path;
    EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(r.headers[0].second, expected(key)) << path;
  }
  // The page's own inline scripts are admitted: two hashes beyond the global ones.
  EXPECT_EQ(assets_.csp_hashes("/index.html").size(), assets::test_bundle_assets().script_hashes.size() + 2);
}

TEST_F(AssetSchemeOnTheTestBundle, other_files_carry_no_headers) {
  for (const char* path : {"/assets/app.js", "/assets/style.css", "/favicon-draft.ico", "/assets/app.js.map"})
    EXPECT_TRUE(serve_asset(assets_, configured_security(), path).headers.empty()) << path;
}

TEST(PageContentSecurityPolicy, adds_hashes_only_where_the_policy_allows) {
  const std::vector<std::string> hashes = {"'sha256-A='", "'sha256-B='"};
  struct Case {
    const char* what;
    SecurityConfig security;
    std::string expected;
  } cases[] = {
      {"the configured policy", configured_security(),
       "default-src 'self'; connect-src 'self' quorval-ipc: http://quorval-ipc.localhost ws://127.0.0.1:* "
       "http://127.0.0.1:*; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
       "script-src 'self' 'sha256-A=' 'sha256-B='"},
      {"script-src on the not-to-modify list", {"script-src 'self'; style-src 'unsafe-inline'", {"script-src"}},
       "script-src 'self'; style-src 'unsafe-inline'"},
      {"no script-src: it starts from default-src", {"default-src 'self' data:; img-src *", {}},
       "default-src 'self' data:; img-src *; script-src 'self' data: 'sha256-A=' 'sha256-B='"},
      {"neither directive: scripts are not restricted", {"img-src 'self'", {}}, "img-src 'self'"},
      {"a hash already listed is not repeated", {"script-src 'self' 'sha256-B='", {}},
       "script-src 'self' 'sha256-B=' 'sha256-A='"},
      {"spacing and empty directives are normalised", {"  script-src   'self' ;; style-src x;  ", {"style-src"}},
       "script-src 'self' 'sha256-A=' 'sha256-B='; style-src x"},
      {"a repeated directive keeps the first", {"script-src 'self'; script-src *", {}},
       "script-src 'self' 'sha256-A=' 'sha256-B='"},
      {"no policy", {"", {"style-src"}}, ""},
  };
  // With hashes A and B, a script-src on the not-to-modify list comes back unchanged, and so does
  // a policy with neither script-src nor default-src. Otherwise the hashes go to the end of
  // script-src, or of a new script-src copied from default-src. A hash already there is skipped,
  // which gives B before A in that case.
  for (const auto& c : cases) EXPECT_EQ(page_content_security_policy(c.security, hashes), c.expected) << c.what;
  // An empty hash list gives back the configured policy byte for byte.
  EXPECT_EQ(page_content_security_policy(configured_security(), {}), kPolicy);
}

TEST(AssetMimeType, gives_each_kind_its_standard_type) {
  std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},        {"/assets/a.js", "text/javascript"}, {"/assets/a.css", "text/css"},
      {"/assets/a.js.map", "application/json"}, {"/favicon.svg", "image/svg+xml"}, {"/favicon-16.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},    {"/assets/f.woff2", "font/woff2"},  {"/assets/v.mp3", "audio/mpeg"},
      {"/assets/blob", "application/octet-stream"}, {"/assets/x.unknown", "application/octet-stream"},
  };
  // The type follows the last extension, so .js.map is JSON. No extension, or an unknown one,
  // gives application/octet-stream.
  for (const auto& [key, mime] : cases) EXPECT_EQ(asset_mime_type(key), mime) << key;
}

// A provider whose entries can be missing or fail to decode; it keeps the default key check of the interface.
class DamagedAssets final : public AssetProvider {
 public:
  // std::less<> lets find take a string_view without building a string. A nullopt value stands for
  // an entry that is present but does not decode.
  std::map<std::string, std::optional<std::vector<std::uint8_t>>, std::less<>> entries;

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto it = entries.find(key);
    // Absent keys and nullopt entries both answer nullopt here. Only list tells them apart, since
    // it names every key in the map.
    return it == entries.end() ? std::nullopt : it->second;
  }
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list() const override {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all;
    // The listing gives each key with an empty span, so only the keys carry information.
    for (const auto& [key, bytes] : entries) all.emplace_back(key, std::span<const std::uint8_t>{});
    return all;
  }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

TEST(ServeAsset, answers_a_missing_or_undecodable_entry_with_status500_and_the_error_text) {
  DamagedAssets assets;
  assets.entries["/app.js"] = std::nullopt;  // present, but its stream does not decode
  auto body_text = [](const AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); };

  // No /index.html exists yet, so a missing file has no page to fall back to. The message quotes
  // the path with its query.
  AssetResponse missing = serve_asset(assets, configured_security(), "/nothing/here?x=1");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.mime, "text/plain");
  EXPECT_EQ(body_text(missing), "no asset for the path /nothing/here?x=1");
  EXPECT_TRUE(missing.headers.empty());

  // A damaged entry is reported, not replaced by the page.
  assets.entries["/index.html"] = std::vector<std::uint8_t>{'o', 'k'};
  AssetResponse damaged = serve_asset(assets, configured_security(), "/app.js");
  EXPECT_EQ(damaged.status, 500);
  EXPECT_EQ(body_text(damaged), "the asset /app.js could not be decoded");

  assets.entries["/index.html"] = std::nullopt;
  // A damaged page is reported under its own key, /index.html, even though the request was for /.
  AssetResponse damaged_page = serve_asset(assets, configured_security(), "/");
  EXPECT_EQ(damaged_page.status, 500);
  EXPECT_EQ(body_text(damaged_page), "the asset /index.html could not be decoded");
}

}  // namespace
}  // namespace quorval::test
