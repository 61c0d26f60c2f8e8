#pragma once
// The Chinese front end: one run of ideographs to phoneme symbols.
#include <string>
#include <string_view>
#include <vector>

namespace quire::tts::g2p {

struct Syllable {
  std::string initial;  // may be empty
  std::string final;    // ends in its tone digit ("ong1", "i5")
};

// Splits one pinyin syllable with its tone digit ("zhi1", "lü4", "ma") into initial and
// final, with the final rewritten to the model's spelling ("yue4" -> "" + "ve4").
Syllable split_pinyin(std::string_view syllable);

// The model's symbols for one pinyin part, tone digit or punctuation mark; empty when
// the part is unknown.
std::string_view zh_map(std::string_view part);

// The syllable a character is read with, after the tone changes: `index` counts code
// points (of the run for chinese_front_end, of the input text for read_syllables; every
// syllable of a number's reading has the index of the number's first digit).
struct CharReading {
  std::size_t index;
  Syllable syllable;
};

// The phoneme text of a run of CJK ideographs; `readings`, when given, receives the
// syllable of each character.
std::string chinese_front_end(std::string_view run, std::vector<CharReading>* readings = nullptr);

// The syllables g2p reads the Chinese characters of a segment with, in order.
std::vector<CharReading> read_syllables(std::string_view text);

}  // namespace quire::tts::g2p
