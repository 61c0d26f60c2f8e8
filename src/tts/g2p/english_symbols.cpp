/*
 * Rewrites IPA by code point, looking one ahead for the syllabic mark.
 */
#include "tts/g2p/english_symbols.h"

#include "tts/g2p/utf8.h"

namespace quire::tts::g2p {

std::string to_vocabulary(std::string_view ipa) {
  const std::u32string in = utf8::decode(ipa);
  std::u32string out;
  out.reserve(in.size() + 4);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    // The mark follows its consonant, so it must be seen before the consonant is written; the
    // extra step of i then skips it.
    if (i + 1 < in.size() && in[i + 1] == U'\u0329') {
      out += U'ᵊ';
      out += c;
      ++i;
      continue;
    }
    switch (c) {
      case U'ɚ':
        out += U"əɹ";
        break;
      case U'ɝ':
        out += U"ɜɹ";
        break;
      case U'ɬ':
      case U'ɫ':
        out += U'l';
        break;
      case U'ʍ':
        out += U'w';
        break;
      // A lone mark opening the text has no consonant and is dropped.
      case U'\u0329':
        break;
      default:
        out += c;
    }
  }
  return utf8::encode(out);
}

}  // namespace quire::tts::g2p
