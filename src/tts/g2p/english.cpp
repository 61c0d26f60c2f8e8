#include "tts/g2p/english.h"

#include <espeak-ng/speak_lib.h>

#include <cstdio>
#include <mutex>

namespace quire::tts::g2p {

namespace {

std::mutex& espeak_mutex() {
  static std::mutex m;
  return m;
}

// Sets eSpeak NG up once; true when it can be used.
bool espeak_ready() {
  static const bool ready = [] {
    // Synchronous retrieval: no audio device is opened (phonemes are all we take); the
    // library still starts its own request-queue thread.
    int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) {
      std::fputs("g2p: eSpeak NG could not be initialised\n", stderr);
      return false;
    }
    if (espeak_SetVoiceByName("en-us") != EE_OK) {
      std::fputs("g2p: eSpeak NG has no en-us voice\n", stderr);
      return false;
    }
    return true;
  }();
  return ready;
}

}  // namespace

std::string english_to_ipa(std::string_view text) {
  std::lock_guard lock(espeak_mutex());
  if (!espeak_ready()) return {};
  std::string input(text);
  const void* ptr = input.c_str();
  std::string out;
  while (ptr != nullptr) {
    const char* ph = espeak_TextToPhonemes(&ptr, espeakCHARS_UTF8, espeakPHONEMES_IPA);
    if (ph == nullptr) break;
    if (!out.empty() && *ph != '\0') out += ' ';
    out += ph;
  }
  return out;
}

}  // namespace quire::tts::g2p
