#pragma once
// Mandarin tone changes: regrouping the segmenter's words so that the tone rules see the
// right units, and the tone changes of one word's syllables.
#include <string>
#include <string_view>
#include <vector>

#include "tts/g2p/segmenter.h"

namespace quire::tts::g2p {

// The seven merge passes over the tagged words of one run, in order.
std::vector<TaggedWord> pre_merge(std::vector<TaggedWord> words);

// The finals (one per syllable, each ending in its tone digit) with the 不, 一,
// neutral-tone and third-tone changes applied.
std::vector<std::string> modify_tones(std::string_view word, std::string_view pos,
                                      std::vector<std::string> finals);

// The word split into two parts by the search-mode cut.
std::pair<std::u32string, std::u32string> split_word(std::u32string_view word);

}  // namespace quire::tts::g2p
