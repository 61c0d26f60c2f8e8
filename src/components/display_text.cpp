/*
 * Replaces bidirectional formatting characters in UTF-8 text by searching for their lead bytes, D8
 * and E2, and letting bidi_at check the bytes that follow.
 */
#include "components/display_text.h"

#include "text/utf8.h"

namespace quire::components {

namespace {

// The length of the UTF-8 form of a bidirectional formatting character at `i`, or 0.
std::size_t bidi_at(std::string_view s, std::size_t i) {
  // Bytes go through unsigned char because a plain char may be signed and would then never equal
  // 0xD8.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (b(i) == 0xD8 && i + 1 < s.size() && b(i + 1) == 0x9C) return 2;  // U+061C
  if (b(i) != 0xE2 || i + 2 >= s.size()) return 0;
  const unsigned char b1 = b(i + 1), b2 = b(i + 2);
  if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return 3;
  if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;
  return 0;
}

}  // namespace

std::string screen_safe(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = text.find_first_of("\xD8\xE2"); i != std::string_view::npos;
       i = text.find_first_of("\xD8\xE2", i)) {
    const std::size_t n = bidi_at(text, i);
    if (n == 0) {
      ++i;
      continue;
    }
    if (out.empty()) out.reserve(text.size() + 8);
    out.append(text.substr(copied, i - copied)).append(text::kReplacement);
    i += n;
    copied = i;
  }
  // Each replacement leaves copied at 2 or more, so 0 means nothing was replaced and the text is
  // returned unchanged.
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace quire::components
