/*
 * Runs inline_scripts over small HTML snippets and checks that it returns, in document order, the
 * text of each script element that has no src attribute. The cases cover tag-name case and
 * attribute quoting, comments and raw-text elements that hide script tags, text ending at the
 * first end tag, line-end normalisation, and unclosed elements.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html_scripts.hpp"

namespace quorval::test {

using namespace quorval::asset_gen;
namespace {

using Texts = std::vector<std::string>;

// The expected texts follow HTML tokenizing: only an exact script tag name counts, src must be an
// attribute name rather than text in a value, and CR or CRLF becomes LF.
TEST(InlineScripts, finds_the_text_of_every_script_element_without_src) {
  struct Case {
    const char* what;
    std::string html;
    Texts expected;
  } cases[] = {
      {"one element", "<p><script>a()</script></p>", {"a()"}},
      {"attributes and case", "<SCRIPT type=\"module\" data-x='1>2' defer>b()</ScRiPt >", {"b()"}},
      {"an element with src is not inline", "<script src=\"/x.js\"></script><script>c()</script>", {"c()"}},
      {"src in capitals and unquoted", "<script SRC=/x.js async></script>", {}},
      {"src named only inside a value", "<script data-src=\"x\" title=\"src\">d()</script>", {"d()"}},
      {"an empty element", "<script></script>", {""}},
      {"a comment hides its scripts", "<!-- <script>no()</script> --><script>e()</script>", {"e()"}},
      {"raw-text elements hide theirs", "<title><script>no()</script></title><style>x{content:'<script>'}</style>"
                                        "<textarea><script>no()</script></textarea><script>f()</script>", {"f()"}},
      {"a longer tag name is not a script", "<scripts>no()</scripts><scripted>x</scripted>", {}},
      {"the text ends at the first end tag", "<script>var s = '</scr' + 'ipt>'; g()</script>",
       {"var s = '</scr' + 'ipt>'; g()"}},
      {"line ends as the parser gives them", "<script>\r\nh();\rk();\n</script>", {"\nh();\nk();\n"}},
      {"an unclosed element runs to the end", "<script>tail()", {"tail()"}},
      {"several in order", "<script>1</script><div></div><script>2</script>", {"1", "2"}},
  };
  // The case's description is printed with any mismatch, so a failure names the case.
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.expected) << c.what;
}

}  // namespace
}  // namespace quorval::test
