#pragma once
// Frequent single-character polyphones of fiction, read by their part of speech.
#include <optional>
#include <string_view>
#include <vector>

#include "tts/g2p/segmenter.h"

namespace quire::tts::g2p {

struct Polyphone {
  std::string_view pos, reading;  // static text
};

// True when the table lists the character.
bool is_polyphone(char32_t c);

// The reading of the one-character word `c` with the tag `pos` ("zhi3", "de"); empty
// when the table does not list the pair.
std::optional<Polyphone> polyphone_reading(char32_t c, std::string_view pos);

// The tag of words[i], a one-character word, as its neighbours show it: the segmenter
// gives every word its dictionary tag, so 只 is always "d" and 倒 always "v"; after a
// numeral 只 is the measure word "q", before a verb 倒 is the adverb "d". The word's own
// tag when no rule applies.
std::string_view tag_in_context(const std::vector<TaggedWord>& words, std::size_t i);

}  // namespace quire::tts::g2p
