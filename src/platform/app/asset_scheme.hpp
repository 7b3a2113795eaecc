// The asset scheme's logic without the webview: which entry a requested path names, its MIME type, and the
// Content-Security-Policy of a page. The GTK layer hands each request of the scheme to `serve_asset` and
// passes the response on unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app/assets.hpp"
#include "platform/app/config.hpp"

namespace quorval::platform {

// Request paths longer than this name no file (the longest key of a web build is far shorter).
inline constexpr std::size_t kMaxAssetPathBytes = 4096;

// The key a request path resolves to among those the provider has: the query string (and a fragment) is
// dropped, then one trailing "/", then the rest is percent-decoded and its leading "/" dropped; the key is
// "/" + path, else path + ".html", path + "/index.html", and finally "/index.html". A path with an invalid
// escape, a NUL or more than kMaxAssetPathBytes bytes names no file and yields the last fall-back. Nothing
// when not even "/index.html" exists.
std::optional<std::string> resolve_asset_key(const AssetProvider& provider, std::string_view request_path);

// The MIME type of a key by its extension; "application/octet-stream" for kinds the interface does not use.
std::string_view asset_mime_type(std::string_view key);

// The configured policy with the page's hash sources added to "script-src" (unless that directive is on the
// not-to-modify list). Directives keep their order; sources are separated by one space, directives by "; ".
std::string page_content_security_policy(const SecurityConfig& security, const std::vector<std::string>& hashes);

// The response to one request of the asset scheme. An HTML page (a key ending ".html") carries the
// Content-Security-Policy header; a missing or undecodable entry gives status 500 and the error's text.
AssetResponse serve_asset(const AssetProvider& provider, const SecurityConfig& security,
                          std::string_view request_path);

}  // namespace quorval::platform
