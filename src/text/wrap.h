#pragma once
// Wrapping of text to a width in terminal columns.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quire::text {

// Optimal-fit (minimum raggedness) wrap of a text that may hold '\n'. The text is split
// into lines at "\n" (a "\r" before it removed; a final line break adds no empty line,
// so "" gives no lines) and each wraps on its own; an empty line stays one empty line.
// Breaks follow line-break opportunities (UAX #14); a word wider than `width` is broken
// inside. No line is wider than `width` columns (a width below 1 is taken as 1), except
// a single character wider than the width, which gets a line of its own. Spaces at a
// break are dropped from the end of the line.
std::vector<std::string> wrap_lines(std::string_view text, int width);

// The number of lines wrap_lines would give, without building them.
std::size_t wrapped_line_count(std::string_view text, int width);

// Greedy (first-fit) wrap with the same break rules, for comparison.
std::vector<std::string> wrap_lines_greedy(std::string_view text, int width);

}  // namespace quire::text
