#pragma once
// Line-break opportunities of the Unicode line breaking algorithm (UAX #14).
#include <cstddef>
#include <string_view>
#include <vector>

namespace quire::text {

struct BreakOpportunity {
  std::size_t offset;  // byte offset in the text: a line may end just before this byte
  bool mandatory;      // a hard break (after a line separator, form feed, lone CR, ...)
};

// The break opportunities of a UTF-8 text, in increasing order, excluding offset 0 and
// ending with the text's length (when the text is not empty). Between two Chinese
// ideographs there is always one.
std::vector<BreakOpportunity> line_break_opportunities(std::string_view utf8);

// Same, appended into `out` (cleared first), to reuse its storage.
void line_break_opportunities(std::string_view utf8, std::vector<BreakOpportunity>& out);

// A piece of text between two break opportunities, measured for wrapping.
struct BreakPiece {
  std::size_t end;          // the opportunity that ends it (a byte offset)
  std::size_t content_end;  // end of its visible part, before trailing U+0020 spaces
  int width;                // columns of the visible part
  int space;                // columns of the trailing spaces
  bool mandatory;           // the break after it is a hard one
};

// The pieces of a text in order; the first starts at 0, each next one where the one
// before ends. None for an empty text.
void line_break_pieces(std::string_view utf8, std::vector<BreakPiece>& out);

// The same opportunities, always computed by ICU's line break iterator. Texts made only
// of ideographs, letters, spaces and the common punctuation take a faster route above
// (same answers); this one is the reference for that route.
void line_break_opportunities_icu(std::string_view utf8, std::vector<BreakOpportunity>& out);

}  // namespace quire::text
