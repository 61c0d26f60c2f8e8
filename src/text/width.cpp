#include "text/width.h"

#include <array>
#include <cstdint>

#include <unicode/uchar.h>

#include "text/utf8.h"

namespace quire::text {
namespace {

int compute_width(char32_t c) {
  // Control characters reach the screen as a one-column blank or replacement character.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 1;
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 1;
  if (is_bidi_control(c)) return 1;
  auto cp = static_cast<UChar32>(c);
  // Hangul medial vowels and final consonants join the preceding syllable.
  if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) return 0;
  int gc = u_charType(cp);
  // An unassigned code point is drawn as U+FFFD: terminals disagree on its width.
  if (gc == U_UNASSIGNED) return 1;
  if (gc == U_NON_SPACING_MARK || gc == U_ENCLOSING_MARK) return 0;
  if (gc == U_FORMAT_CHAR && c != 0x00AD) return 0;
  int eaw = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  return 1;
}

// Widths of the Basic Multilingual Plane, two bits each, built once.
struct BmpTable {
  std::array<std::uint8_t, 0x10000 / 4> bits{};
  BmpTable() {
    for (char32_t c = 0; c < 0x10000; ++c) {
      bits[c >> 2] |= static_cast<std::uint8_t>(compute_width(c) << ((c & 3) * 2));
    }
  }
};

const BmpTable& bmp() {
  static const BmpTable table;
  return table;
}

}  // namespace

int char_width(char32_t c) {
  if (c < 0x7F) return 1;
  if (c < 0x10000) return (bmp().bits[c >> 2] >> ((c & 3) * 2)) & 3;
  return compute_width(c);
}

int display_width(std::string_view utf8) {
  int w = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) w += char_width(decode_utf8_step(utf8, pos));
  return w;
}

char32_t next_code_point(std::string_view utf8, std::size_t& pos) {
  return decode_utf8_step(utf8, pos);
}

}  // namespace quire::text
