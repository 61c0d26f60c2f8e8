#pragma once
// Phoneme text to the speech model's symbol ids.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quire::tts {

// The padding id that opens and closes every token list; no symbol maps to it.
inline constexpr int64_t kPadId = 0;
// Number of symbols in the vocabulary.
inline constexpr std::size_t kVocabularySize = 171;

// 0, the id of every character of `phonemes` that is in the vocabulary (others are
// skipped), 0.
std::vector<int64_t> tokenize(std::string_view phonemes);

// The id of one character, if it is in the vocabulary.
std::optional<int64_t> symbol_id(char32_t c);

}  // namespace quire::tts
