#pragma once
// Terminal column widths of characters and texts (East Asian Width).
#include <cstddef>
#include <string_view>

namespace quire::text {

// 0, 1 or 2 terminal columns: wide and fullwidth characters take 2; combining marks and
// zero-width characters take 0; everything else 1. Control characters take 1: they are
// never sent raw but drawn as a blank or a replacement character in one cell.
int char_width(char32_t c);

// Sum of char_width over the decoded UTF-8 text (malformed bytes count as U+FFFD, width 1).
int display_width(std::string_view utf8);

// Decodes one code point at `pos`, advancing `pos`. Malformed input yields U+FFFD and
// advances by at least one byte.
char32_t next_code_point(std::string_view utf8, std::size_t& pos);

}  // namespace quire::text
