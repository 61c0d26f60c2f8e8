#pragma once
// eSpeak NG's IPA in the speech model's symbols.
#include <string>
#include <string_view>

namespace quire::tts::g2p {

// The IPA text with every symbol the model has no id for replaced by its nearest
// symbols: ɚ -> əɹ, ɝ -> ɜɹ, ɬ and ɫ -> l, ʍ -> w, and a syllabic consonant (the mark
// U+0329 after it) -> ᵊ before the consonant ("n̩" -> "ᵊn").
std::string to_vocabulary(std::string_view ipa);

}  // namespace quire::tts::g2p
