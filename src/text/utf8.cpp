/*
 * Decodes and encodes UTF-8 one code point at a time, and builds repair and trimming on top of
 * that. The decoder moves the caller's position forward by at least one byte per call, so loops
 * over it end even on malformed input.
 */
#include "text/utf8.h"

namespace quire::text {

// `pos` must be below the size, since the first byte is read unchecked. `bad` is only ever set to
// true, so a caller that reuses the flag has to clear it.
char32_t decode_utf8_step(std::string_view s, std::size_t& pos, bool* bad) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  unsigned char b = p[pos];
  if (b < 0x80) {
    ++pos;
    return b;
  }
  int need;
  char32_t cp;
  // These bounds apply to the second byte alone. The lead bytes below narrow them to refuse
  // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    need = 2;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    need = 3;
    cp = b & 0x07;
  } else {
    ++pos;
    if (bad) *bad = true;
    return 0xFFFD;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= n || p[i] < lo || p[i] > hi) {
      // The maximal subpart ends before the offending byte, which is decoded again.
      pos = i;
      if (bad) *bad = true;
      return 0xFFFD;
    }
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits: E4 BD A0 goes from 0x4 to 0x13D to 0x4F60.
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  pos = i;
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    bool bad = false;
    char32_t c = decode_utf8_step(s, pos, &bad);
    if (bad) {
      append_utf8(out, c);
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace quire::text

#include <unicode/uchar.h>

namespace quire::text {

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    char32_t c = decode_utf8_step(s, pos);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    begin = pos;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    // Steps back from the last byte over at most three continuation bytes to find where the last
    // character starts, without entering the part trimmed at the front.
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           end - start < 4)
      --start;
    std::size_t pos = start;
    char32_t c = decode_utf8_step(s, pos);
    // If decoding does not stop exactly at `end`, the tail is malformed and is kept.
    if (pos != end || !u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace quire::text
