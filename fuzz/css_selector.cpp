// CSS selectors: "selector \0 html". Parsing gives a selector or an error message; a
// selector's matches are elements of the page, each matching the selector, in document
// order, without repeats.
#include <algorithm>

#include "book_source/analyzer/css.h"
#include "book_source/analyzer/html.h"
#include "fuzz.h"

using namespace quire::book_source;
namespace fuzz = quire::fuzz;

namespace {
// Tests select and matches against each other, with the page's elements in document order as the
// reference. The input supplies the selector and optionally the HTML; this fixed page, which mixes
// attributes, a comment, an empty element, foreign content and a table, stands in when the HTML
// part is empty.
constexpr std::string_view kPage =
    R"(<html><body><div id="a" class="x y"><p lang="zh-CN">一</p><p>二<b>三</b></p><!-- c -->
<span data-k="v w">四</span></div><ul><li>1</li><li class="x">2</li><li></li></ul>
<svg><foreignObject><p>五</p></foreignObject></svg><table><tr><td>六</td></tr></table></body></html>)";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two pieces come back even when the input has no NUL; the second is then empty.
  auto parts = fuzz::split(fuzz::as_text(data, size), '\0', 2);
  auto selector = css::Selector::parse(parts[0]);
  if (!selector) {
    fuzz::check(!selector.error().empty(), "a selector error without a message", parts[0]);
    return 0;
  }
  const auto doc =
      parts[1].empty() ? html::Document::parse(kPage) : html::Document::parse(parts[1]);
  const auto all = html::elements_in_order(doc.document());
  const auto found = selector->select(doc.document());
  std::size_t last = 0;
  bool first = true;
  for (const GumboNode* e : found) {
    auto it = std::find(all.begin(), all.end(), e);
    if (it == all.end()) fuzz::violated("a match that is not an element of the page", parts[0]);
    const auto index = static_cast<std::size_t>(it - all.begin());
    // One strict comparison covers both faults: index 3 after 3 is a repeat, 3 after 5 is out of
    // order. The first match is exempt because it has no predecessor, and its index may be 0.
    fuzz::check(first || index > last, "matches out of document order or repeated", parts[0]);
    fuzz::check(selector->matches(e), "a selected element does not match", parts[0]);
    last = index;
    first = false;
  }
  // Every element that matches is selected.
  const auto matching = std::count_if(all.begin(), all.end(),
                                      [&](const GumboNode* e) { return selector->matches(e); });
  // The matches found are already known to be distinct and matching, so equal counts mean that
  // none was missed.
  fuzz::check(static_cast<std::size_t>(matching) == found.size(), "select and matches disagree",
              parts[0]);
  return 0;
}
