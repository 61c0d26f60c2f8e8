#pragma once
// English words to IPA phonemes through eSpeak NG.
#include <string>
#include <string_view>

namespace quire::tts::g2p {

// The IPA phonemes (stress marks included) of an English text; empty when eSpeak NG
// could not be set up. Calls are serialised; the library is set up on the first call.
std::string english_to_ipa(std::string_view text);

}  // namespace quire::tts::g2p
