#pragma once
// Text from files and web pages made safe for a cell: the bidirectional formatting
// characters (embeddings, overrides, isolates and the marks) become U+FFFD, so a chapter
// or a file name cannot reorder what the terminal shows around it. Control characters
// are left to the cell buffer, which replaces them itself.
#include <string>
#include <string_view>

namespace quire::components {

// Whether `c` is one of U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069.
constexpr bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// `text` with every bidirectional formatting character replaced by U+FFFD.
std::string screen_safe(std::string_view text);

}  // namespace quire::components
