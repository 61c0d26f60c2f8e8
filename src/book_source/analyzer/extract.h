#pragma once
// The extractor words of the Html analyzer ("text", "html", "textNodes", "outerHtml",
// "innerHtml", or an attribute name), answered for an HTML fragment or for an element.
#include <gumbo.h>

#include <string>
#include <string_view>
#include <unordered_set>

#include "book_source/analyzer/html.h"

namespace quire::book_source::extract {

// `fragment` parsed in a body context, then answered by `word`. The fragment's root is the
// synthetic html element around it: "html" and "outerHtml" serialize that root with its
// tags, "innerHtml" gives its content, "textNodes" gives all the text under each top-level
// element, one line per element, and an attribute is read from the first element inside
// the root.
std::string from_fragment(std::string_view fragment, std::string_view word);

// Answers words for elements of one parsed document with the result from_fragment would
// give for the element's outer HTML, read from the tree itself: in time linear in the
// element's subtree for the serializing words and in what it returns for the others.
// Shapes whose outer HTML would parse back to a different tree are answered by parsing it.
class Extractor {
 public:
  explicit Extractor(const html::Document& document) : document_(document) {}

  std::string operator()(const GumboNode* element, std::string_view word);

  // The size of the outer HTML parsed again so far.
  size_t reparsed_bytes() const { return reparsed_bytes_; }

  // Whether `word` is answered for the element by parsing its outer HTML again.
  bool parses_again(const GumboNode* element, std::string_view word);

 private:
  void find_unfaithful();

  const html::Document& document_;
  bool searched_ = false;
  size_t reparsed_bytes_ = 0;
  // Elements whose outer HTML parses back to other text, or to another tree.
  std::unordered_set<const GumboNode*> changes_text_;
  std::unordered_set<const GumboNode*> changes_tree_;
  // Elements with carriage returns in their text, which parsing again makes line feeds:
  // answered from the tree with each run of text normalized as the parser would.
  std::unordered_set<const GumboNode*> carriage_returns_;
};

}  // namespace quire::book_source::extract
