/*
 * Scans HTML left to right from each '<', skipping comments and raw-text elements, and collects
 * the text of script elements that have no src attribute. tag_at matches a tag name at a position,
 * read_start_tag walks a start tag's attributes to find its closing '>' and whether src appears,
 * and find_end_tag locates the matching "</name". inline_scripts drives these helpers, and each
 * kept text passes through normalise_newlines.
 */
#include "html_scripts.hpp"

#include <array>
#include <cctype>

namespace quorval::asset_gen {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Whether `html` holds, at `at`, the tag name `name` (case-insensitive) ended by what ends a tag name.
bool tag_at(std::string_view html, std::size_t at, std::string_view name) {
  // The name plus one terminating character must fit; callers pass a position at most html.size(),
  // so the subtraction cannot wrap.
  if (html.size() - at < name.size() + 1) return false;
  // Only the page's characters are lowered, so name must already be lowercase, as every caller's
  // literal is.
  for (std::size_t i = 0; i < name.size(); ++i)
    if (lower(html[at + i]) != name[i]) return false;
  char next = html[at + name.size()];
  // The terminator keeps prefixes apart: "<scripts>" does not match "script" because 's' is not a
  // space, '>' or '/'.
  return is_space(next) || next == '>' || next == '/';
}

// The position of the end tag "</name" from `from`, or npos.
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2))
    if (tag_at(html, at + 2, name)) return at;
  return std::string_view::npos;
}

struct StartTag {
  std::size_t end = std::string_view::npos;  // just past the closing ">"
  bool has_src = false;
};

// Reads the attributes of a start tag whose name ends at `at`.
StartTag read_start_tag(std::string_view html, std::size_t at) {
  // end stays npos if the text runs out before an unquoted '>', which callers treat as an
  // unfinished tag.
  StartTag tag;
  std::size_t i = at;
  while (i < html.size()) {
    while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    std::string name;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/')
      name.push_back(lower(html[i++]));
    // Only the attribute's presence counts, so a bare "<script src>" is still excluded.
    if (name == "src") tag.has_src = true;
    std::size_t j = i;
    while (j < html.size() && is_space(html[j])) ++j;
    // An attribute without '=' is bare; i stays at its end so the next pass reads the following
    // name.
    if (j < html.size() && html[j] == '=') {
      i = j + 1;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        // A '>' inside quotes is skipped along with the value; an unclosed quote consumes the rest
        // of the page.
        std::size_t close = html.find(html[i], i + 1);
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return tag;
}

// A CR becomes LF and swallows one LF right after it, so "a\r\nb\rc" becomes "a\nb\nc".
std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Their text may contain "<script" that is not a tag, so scanning jumps straight to their end tag.
constexpr std::array<std::string_view, 4> kRawTextElements = {"style", "textarea", "title", "noscript"};

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    // An unclosed comment ends the scan, so no script after it is reported.
    if (html.substr(at, 4) == "<!--") {
      std::size_t close = html.find("-->", at + 4);
      if (close == std::string_view::npos) break;
      at = close + 3;
      continue;
    }
    if (tag_at(html, at + 1, "script")) {
      // 6 is the length of "script"; the attributes start right after the name.
      StartTag tag = read_start_tag(html, at + 1 + 6);
      if (tag.end == std::string_view::npos) break;
      std::size_t close = find_end_tag(html, tag.end, "script");
      std::size_t text_end = close == std::string_view::npos ? html.size() : close;
      if (!tag.has_src) scripts.push_back(normalise_newlines(html.substr(tag.end, text_end - tag.end)));
      // Resuming at the end tag, or at the page's end, keeps '<' characters inside the script from
      // being read as tags.
      at = text_end;
      continue;
    }
    bool skipped = false;
    for (auto name : kRawTextElements) {
      if (!tag_at(html, at + 1, name)) continue;
      StartTag tag = read_start_tag(html, at + 1 + name.size());
      // An unfinished start tag, or one with no end tag, moves at to the page's end and so ends
      // the scan.
      std::size_t close = tag.end == std::string_view::npos ? tag.end : find_end_tag(html, tag.end, name);
      at = close == std::string_view::npos ? html.size() : close;
      skipped = true;
      break;
    }
    // Any other '<' advances one character.
    if (!skipped) ++at;
  }
  return scripts;
}

}  // namespace quorval::asset_gen
