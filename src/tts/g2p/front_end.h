#pragma once
// The Chinese front end: one run of ideographs to phoneme symbols.
#include <string>
#include <string_view>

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

// The phoneme text of a run of CJK ideographs.
std::string chinese_front_end(std::string_view run);

}  // namespace quire::tts::g2p
