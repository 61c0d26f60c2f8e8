#pragma once
// XPath 1.0 (libxml2) over a page that gumbo parsed: the gumbo tree is copied into a libxml2
// tree on the page's first XPath rule and kept with the page, so a page is parsed once
// whichever kinds of rules run on it.
#include <gumbo.h>

#include <string>
#include <string_view>
#include <vector>

#include "book_source/analyzer/source_error.h"
#include "book_source/content.h"

namespace quire::book_source::xpath {

struct Result {
  // Elements selected (in document order), or, when the expression selects attributes, text
  // nodes or gives a string, number or boolean, their string values.
  std::vector<const GumboNode*> elements;
  std::vector<std::string> values;
};

// `expression` evaluated with `context` (an element of the page, or its document node) as the
// context node. A syntax error is an error with libxml2's message.
SourceResult<Result> evaluate(ParsedPage& page, const GumboNode* context,
                              std::string_view expression);

}  // namespace quire::book_source::xpath
