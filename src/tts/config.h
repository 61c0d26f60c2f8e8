#pragma once
// The read-aloud settings: volume, listening speed, voice and auto play, kept in
// "tts_config.json" in the data directory.
#include <memory>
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

  // The file's record, or the defaults when there is no file. Values outside the ranges
  // above are brought into them. A file that is there but cannot be opened (no read
  // permission, a dangling or looping link) also gives the defaults, and is never written.
  static Result<TTSConfig> load();
  // Writes the values this process changed since the file was read or last written onto
  // the file as it is now (another process may have written it meanwhile); with nothing
  // changed an existing file is left as it is. A file that does not read is not written.
  Result<void> save() const;

  // The four values, not where they came from.
  friend bool operator==(const TTSConfig& a, const TTSConfig& b) {
    return a.volume == b.volume && a.speed == b.speed && a.voice == b.voice &&
           a.auto_play == b.auto_play;
  }

 private:
  enum class Origin { Made, Missing, Read, Unreadable };
  mutable Origin origin_ = Origin::Made;
  // The values as the file held them when read or last written, out of range or not.
  mutable std::shared_ptr<const TTSConfig> synced_;
};

// `v` rounded to one decimal: round(v * 10) / 10.
float round_one_decimal(float v);
// A number in its shortest form: 1, 1.5, 0.9 (never 1.0).
std::string shortest(float v);

void to_json(cache::Json& j, const TTSConfig& c);
// An object with the four keys, or an array of the four values in the same order; the
// numbers are brought into their ranges.
void from_json(const cache::Json& j, TTSConfig& c);

}  // namespace quire::tts
