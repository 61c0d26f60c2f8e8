/*
 * Trims Unicode white space from both ends of UTF-8 text by decoding one code point at a time,
 * first from the front and then from the back, and returns a view into the caller's buffer.
 */
#include "book_source/analyzer/white_space.h"

#include <cstdint>

namespace quire::book_source::analyzer_internal {

namespace {

bool is_white_space(uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Decodes the code point starting at `i`; returns its length, 0 for a malformed sequence.
size_t decode_at(std::string_view s, size_t i, uint32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return n;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    uint32_t cp = 0;
    size_t n = decode_at(s, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    // For E3 80 80 (U+3000) this moves from the last byte back over two continuation bytes to E3.
    while (start > begin && (static_cast<unsigned char>(s[start]) >> 6) == 2 && end - start < 4) {
      --start;
    }
    uint32_t cp = 0;
    size_t n = decode_at(s, start, cp);
    // The decoded length must end exactly at end; otherwise stray continuation bytes follow a
    // shorter character, and trimming stops there.
    if (n == 0 || start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace quire::book_source::analyzer_internal
