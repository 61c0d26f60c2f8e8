#pragma once
// The read-aloud settings: volume, listening speed, voice and auto play, kept in
// "tts_config.json" in the data directory.
#include <string>

#include "cache/json_file.h"
#include "runtime/app_error.h"
#include "tts/voices.h"

namespace quire::tts {

struct TTSConfig {
  static constexpr float kMinVolume = 0.0f, kMaxVolume = 10.0f;
  static constexpr float kMinSpeed = 0.5f, kMaxSpeed = 2.0f;
  static constexpr float kStep = 0.1f;

  float volume = 1.0f;
  float speed = 1.0f;
  Voice voice = Voice::default_voice();
  bool auto_play = false;

  // One step up (`up`) or down, kept in range and rounded to one decimal.
  void step_volume(bool up);
  void step_speed(bool up);
  // The next or previous voice of the list, wrapping at both ends.
  void step_voice(bool next);

  // The file's record, or the defaults when it cannot be opened.
  static Result<TTSConfig> load();
  Result<void> save() const;

  friend bool operator==(const TTSConfig&, const TTSConfig&) = default;
};

// `v` rounded to one decimal: round(v * 10) / 10.
float round_one_decimal(float v);
// A number in its shortest form: 1, 1.5, 0.9 (never 1.0).
std::string shortest(float v);

void to_json(cache::Json& j, const TTSConfig& c);
// An object with the four keys, or an array of the four values in the same order.
void from_json(const cache::Json& j, TTSConfig& c);

}  // namespace quire::tts
