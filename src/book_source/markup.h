#pragma once
// The extractor words of book-source rules over gumbo elements, and the formatting of chapter
// text. White space here is space, tab, line feed, carriage return, form feed and U+00A0.
#include <gumbo.h>

#include <string>
#include <string_view>

namespace quire::book_source::markup {

// Every run of white space as one space, trimmed.
std::string collapse(std::string_view text);

// All text inside the element except script and style; <br> and the edges of block elements
// count as white space; collapsed.
std::string text(const GumboNode* node);
// The same text as lines: <br>, block edges and line feeds of the source end lines; each line
// collapsed, empty ones dropped. What "text" gives in a chapter's content rule.
std::string text_lines(const GumboNode* node);
// The direct text nodes, each collapsed, empty ones dropped, joined by line feeds.
std::string text_nodes(const GumboNode* node);
// The direct text nodes together (a direct <br> as a space), collapsed.
std::string own_text(const GumboNode* node);
// Outer markup: lower-case names, attribute values in double quotes, white-space runs in text
// as one space (outside <pre>). `clean` leaves out script and style elements and comments.
std::string outer(const GumboNode* node, bool clean);

// Chapter text as lines: <br>, block-element edges and line feeds end lines, other tags are
// dropped, entities decoded, lines trimmed, empty lines dropped, joined by line feeds. A value
// without tags only has its lines trimmed.
std::string format_content(std::string_view value);

}  // namespace quire::book_source::markup
