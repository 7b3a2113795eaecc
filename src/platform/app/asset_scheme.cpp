/*
 * Turns one request path of the asset scheme into a response. resolve_asset_key maps the path to a
 * provider key, and asset_mime_type picks the type by the key's suffix. For HTML keys,
 * page_content_security_policy rebuilds the configured policy with the page's hash sources added.
 * Each step reads only its arguments and keeps no state. A missing or unreadable entry becomes a
 * status-500 plain-text response, not an error value.
 */
#include "platform/app/asset_scheme.hpp"

#include <algorithm>
#include <array>

#include "platform/util/ascii.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::platform {
namespace {

constexpr std::string_view kNoAsset = "no asset for the path {}";
constexpr std::string_view kUndecodable = "the asset {} could not be decoded";
constexpr std::string_view kCspHeader = "Content-Security-Policy";
constexpr std::string_view kScriptSrc = "script-src";
constexpr std::string_view kDefaultSrc = "default-src";
constexpr std::string_view kPageKey = "/index.html";

struct MimeByExtension {
  std::string_view extension;
  std::string_view mime;
};

// Matching is by case-sensitive suffix in table order, so "logo.PNG" gets the default type.
constexpr std::array<MimeByExtension, 20> kMimeTypes = {{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".map", "application/json"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".webp", "image/webp"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain"},
}};
constexpr std::string_view kDefaultMime = "application/octet-stream";
constexpr std::string_view kErrorMime = "text/plain";

// Percent-decodes the path; nothing for an invalid escape or a decoded NUL, which no key holds.
std::optional<std::string> percent_decode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      // An escape needs two more characters: "%4" at the end fails, "%41" at the end is read.
      if (i + 2 >= path.size()) return std::nullopt;
      int hi = hex_digit_value(path[i + 1]);
      int lo = hex_digit_value(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The decoded byte is not examined again for "%", so "%2541" decodes to "%41", not "A".
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

using Directives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Splits on ";" and then on ASCII whitespace; the first token is the directive name and the rest
// are its sources. For example, "default-src 'self';; img-src *" gives two directives.
Directives parse_policy(std::string_view policy) {
  Directives directives;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!policy.empty()) {
    std::size_t semi = policy.find(';');
    std::string_view part = policy.substr(0, semi);
    policy = semi == std::string_view::npos ? std::string_view{} : policy.substr(semi + 1);
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < part.size();) {
      while (i < part.size() && is_space(part[i])) ++i;
      std::size_t start = i;
      while (i < part.size() && !is_space(part[i])) ++i;
      if (i > start) tokens.emplace_back(part.substr(start, i - start));
    }
    // Empty parts, such as the one after a trailing ";", add nothing.
    if (tokens.empty()) continue;
    std::string name = std::move(tokens.front());
    tokens.erase(tokens.begin());
    // A repeated directive is ignored by browsers; keeping only the first keeps the header equivalent.
    bool seen = false;
    for (const auto& d : directives) seen = seen || d.first == name;
    if (!seen) directives.emplace_back(std::move(name), std::move(tokens));
  }
  return directives;
}

std::vector<std::string>* find_directive(Directives& directives, std::string_view name) {
  for (auto& d : directives)
    if (d.first == name) return &d.second;
  return nullptr;
}

}  // namespace

std::optional<std::string> resolve_asset_key(const AssetProvider& provider, std::string_view request_path) {
  // The query is cut before decoding, so an encoded "%3F" stays part of the path.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::optional<std::string> decoded;
  // A path that is too long keeps `decoded` empty and goes straight to the page fall-back.
  if (path.size() <= kMaxAssetPathBytes) decoded = percent_decode(path);
  if (decoded) {
    std::string_view p = *decoded;
    if (p.starts_with('/')) p.remove_prefix(1);
    // "/docs" tries "/docs", "/docs.html" and "/docs/index.html". The root "/" becomes empty and
    // tries "/", "/.html" and "//index.html", so it reaches "/index.html" only through the
    // fall-back below.
    for (std::string_view suffix : {"", ".html", "/index.html"}) {
      std::string key = "/" + std::string(p) + std::string(suffix);
      if (provider.contains(key)) return key;
    }
  }
  // Any path without an entry of its own is given the page key.
  if (provider.contains(kPageKey)) return std::string(kPageKey);
  return std::nullopt;
}

std::string_view asset_mime_type(std::string_view key) {
  for (const auto& m : kMimeTypes)
    if (key.ends_with(m.extension)) return m.mime;
  return kDefaultMime;
}

std::string page_content_security_policy(const SecurityConfig& security, const std::vector<std::string>& hashes) {
  Directives directives = parse_policy(security.csp);
  bool unmodifiable = false;
  // Listing "script-src" as unmodified leaves the policy's sources unchanged.
  for (const auto& name : security.csp_unmodified) unmodifiable = unmodifiable || name == kScriptSrc;
  if (!unmodifiable && !hashes.empty()) {
    std::vector<std::string>* script_src = find_directive(directives, kScriptSrc);
    if (!script_src) {
      // Without "script-src", scripts follow "default-src"; a new "script-src" starts from those sources so
      // that adding the hashes admits the inline scripts without taking anything else away. With neither
      // directive every script is allowed already.
      if (std::vector<std::string>* fallback = find_directive(directives, kDefaultSrc)) {
        directives.emplace_back(std::string(kScriptSrc), *fallback);
        script_src = &directives.back().second;
      }
    }
    // Without "script-src" or "default-src" there is nothing to extend, and the hashes are not
    // added.
    if (script_src) {
      for (const auto& h : hashes)
        if (std::find(script_src->begin(), script_src->end(), h) == script_src->end()) script_src->push_back(h);
    }
  }
  // The header is always rebuilt, so the configured whitespace is normalised even when nothing was
  // added. An empty policy gives an empty header, which serve_asset then omits.
  std::string header;
  for (const auto& [name, sources] : directives) {
    if (!header.empty()) header += "; ";
    header += name;
    for (const auto& s : sources) header += " " + s;
  }
  return header;
}

AssetResponse serve_asset(const AssetProvider& provider, const SecurityConfig& security,
                          std::string_view request_path) {
  auto text_response = [](std::string text) {
    AssetResponse r;
    r.status = 500;
    r.mime = std::string(kErrorMime);
    r.body.assign(text.begin(), text.end());
    return r;
  };
  std::optional<std::string> key = resolve_asset_key(provider, request_path);
  // The path is cut to kMaxAssetPathBytes before it is put into the error text.
  if (!key) return text_response(format(kNoAsset, request_path.substr(0, kMaxAssetPathBytes)));
  std::optional<std::vector<std::uint8_t>> bytes = provider.get(*key);
  if (!bytes) return text_response(format(kUndecodable, *key));

  AssetResponse response;
  response.mime = std::string(asset_mime_type(*key));
  response.body = std::move(*bytes);
  // Only keys ending ".html" get the policy, including the "/index.html" fall-back that answers
  // unknown paths.
  if (key->ends_with(".html")) {
    std::string policy = page_content_security_policy(security, provider.csp_hashes(*key));
    if (!policy.empty()) response.headers.emplace_back(std::string(kCspHeader), std::move(policy));
  }
  return response;
}

}  // namespace quorval::platform
