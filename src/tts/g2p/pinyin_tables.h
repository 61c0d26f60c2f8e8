#pragma once
// The character pinyin table and the phrase pinyin dictionary.
#include <optional>
#include <string_view>

namespace quire::tts::g2p {

// The first reading of a character, tone digit at the end ("ling2", "lü4"; a neutral
// reading has no digit). Empty when the table has no reading.
std::optional<std::string_view> char_pinyin(char32_t cp);

// The pinyin text of a dictionary word ("yi1 zhen4 zi"), a view into the built-in text.
std::optional<std::string_view> phrase_pinyin(std::string_view word);

// Builds the phrase index now (it is otherwise built on the first lookup).
void prepare_phrase_index();

// The built-in phrase dictionary text.
std::string_view phrase_dictionary_text();

}  // namespace quire::tts::g2p
