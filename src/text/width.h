#pragma once
// Terminal column widths of characters and texts (East Asian Width).
#include <cstddef>
#include <string_view>

namespace quire::text {

// The bidirectional formatting characters (embeddings, overrides, isolates and the
// marks): U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069. Text from files and web
// pages could reorder what the terminal shows around them, so they are never sent raw.
constexpr bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// 0, 1 or 2 terminal columns: wide and fullwidth characters take 2; combining marks and
// zero-width characters take 0; everything else 1. Control characters and the
// bidirectional formatting characters take 1: they are never sent raw but drawn as a
// blank or a replacement character in one cell.
int char_width(char32_t c);

// Sum of char_width over the decoded UTF-8 text (malformed bytes count as U+FFFD, width 1).
int display_width(std::string_view utf8);

// Decodes one code point at `pos`, advancing `pos`. Malformed input yields U+FFFD and
// advances by at least one byte.
char32_t next_code_point(std::string_view utf8, std::size_t& pos);

}  // namespace quire::text
