#pragma once
// HTML documents and fragments parsed by gumbo, and their serialization.
#include <gumbo.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quire::book_source::html {

// An owned gumbo parse tree.
class Document {
 public:
  // A whole document.
  static Document parse(std::string_view text);
  // A fragment parsed in a body context; root() is the synthetic html element holding it.
  static Document parse_fragment(std::string_view text);

  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // The document node.
  const GumboNode* document() const { return output_->document; }
  // The root element (html).
  const GumboNode* root() const { return output_->root; }
  // Whether the parser gave up on the text as written, so that it was parsed without its
  // svg and math markup, or as plain text.
  bool recovered() const { return recovered_; }

 private:
  struct Arena;

  Document(std::string text, bool fragment);
  std::unique_ptr<std::string> text_;  // gumbo points into it; a move must not relocate it
  std::unique_ptr<Arena> arena_;       // every allocation of the parse, freed at once
  GumboOptions options_;
  GumboOutput* output_ = nullptr;
  bool recovered_ = false;
};

// ASCII white space as HTML and CSS define it, and ASCII case-insensitive equality.
inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
inline bool iequals(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_element(const GumboNode* node);
bool is_text(const GumboNode* node);

// The element's name as written by the serializer: lower case for HTML, the adjusted case
// for SVG ("foreignObject"), lower case otherwise.
std::string tag_name(const GumboNode* element);

// Elements and text of a node, children only.
const GumboVector& children(const GumboNode* node);

// The value of an attribute, or nullptr.
const char* attribute(const GumboNode* element, std::string_view name);

// Serialization after the HTML fragment serialization rules (void elements without end
// tags, raw-text elements unescaped, attribute values and text escaped).
std::string outer_html(const GumboNode* node);
std::string inner_html(const GumboNode* node);
void append_outer_html(std::string& out, const GumboNode* node);

// Every text node under the node (the node itself when it is text), in document order.
std::string text_content(const GumboNode* node);
// The node's own text children only, concatenated.
std::string own_text(const GumboNode* node);

// Every element under `node` (the node included when it is an element), in document order.
std::vector<const GumboNode*> elements_in_order(const GumboNode* node);

}  // namespace quire::book_source::html
