// Reading the inline script elements of an HTML page, for the page's script hash sources.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorval::asset_gen {

// The texts of the page's script elements that have no src attribute, in document order, as the browser
// hashes them: the bytes between the start tag and "</script", with CR LF and lone CR turned into LF (the
// HTML parser does that before a script's text exists). Comments and the text of raw-text elements (style,
// textarea, title, noscript) hold no script elements.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace quorval::asset_gen
