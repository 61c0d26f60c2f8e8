/*
 * Steps the read-aloud settings up or down and converts them to and from JSON. Reading passes each
 * value through a strict helper that throws JsonError naming what was found and what was expected;
 * writing sends the floats through their shortest decimal. Loading and saving look up the path
 * first, return its error if that fails, and leave the file work to the cache helpers.
 */
#include "tts/config.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cache/data_dir.h"

namespace quire::tts {
namespace {

using cache::Json;
using cache::JsonError;

// The order matters: from_json reads the values by position, volume first and auto_play last, for
// objects and arrays alike.
constexpr const char* kKeys[] = {"volume", "speed", "voice", "auto_play"};

// Clamps before rounding: 9.95 stepped up gives 10.05, which a hi of 10 cuts to 10. The rounding
// keeps repeated steps of 0.1 from drifting off the one-decimal grid.
float stepped(float v, bool up, float lo, float hi) {
  const float next = up ? std::min(v + TTSConfig::kStep, hi) : std::max(v - TTSConfig::kStep, lo);
  return round_one_decimal(next);
}

std::string type_name(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
  if (v.is_number_float()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_string()) return fmt::format("string {}", v.dump());
  if (v.is_array()) return "sequence";
  return "map";
}

[[noreturn]] void invalid_type(const Json& v, const char* expected) {
  throw JsonError(fmt::format("invalid type: {}, expected {}", type_name(v), expected));
}

float number(const Json& v) {
  if (!v.is_number()) invalid_type(v, "f32");
  // JSON integers pass the check above, so 1 reads as 1.0.
  const float f = v.get<float>();
  // Beyond the float range it would be written back as null, which no longer reads.
  if (!std::isfinite(f))
    throw JsonError(fmt::format("invalid value: {}, expected f32", type_name(v)));
  return f;
}

bool boolean(const Json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

Voice voice(const Json& v) {
  if (!v.is_string()) invalid_type(v, "a voice name");
  const auto& name = v.get_ref<const std::string&>();
  if (auto found = Voice::from_id(name)) return *found;
  std::string expected;
  for (const Voice& each : Voice::all()) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", each.id());
  }
  throw JsonError(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
}

// The stored form of a float: its shortest decimal, so 1.1 is written as 1.1.
double stored(float v) {
  // Widening 1.1f directly to double would put 1.100000023841858 in the file.
  return std::stod(shortest(v));
}

}  // namespace

float round_one_decimal(float v) {
  return std::round(v * 10.0f) / 10.0f;
}

std::string shortest(float v) {
  return fmt::format("{}", v);
}

void TTSConfig::step_volume(bool up) {
  volume = stepped(volume, up, kMinVolume, kMaxVolume);
}

void TTSConfig::step_speed(bool up) {
  speed = stepped(speed, up, kMinSpeed, kMaxSpeed);
}

void TTSConfig::step_voice(bool next) {
  const auto all = Voice::all();
  const std::size_t n = all.size(), i = voice.index();
  // Adding n before subtracting keeps the unsigned index from wrapping below zero: with n = 3 and
  // i = 0, the previous voice is 2.
  voice = all[next ? (i + 1) % n : (i + n - 1) % n];
}

void to_json(Json& j, const TTSConfig& c) {
  j = Json::object();
  j["volume"] = stored(c.volume);
  j["speed"] = stored(c.speed);
  j["voice"] = std::string(c.voice.id());
  j["auto_play"] = c.auto_play;
}

void from_json(const Json& j, TTSConfig& c) {
  const Json* v[4];
  if (j.is_array()) {
    if (j.size() != 4) {
      throw JsonError(
          fmt::format("invalid length {}, expected struct TTSConfig with 4 elements", j.size()));
    }
    for (std::size_t i = 0; i < 4; ++i) v[i] = &j[i];
  } else if (j.is_object()) {
    for (std::size_t i = 0; i < 4; ++i) {
      // Keys other than the four are not looked up, so extra ones are ignored.
      auto it = j.find(kKeys[i]);
      if (it == j.end()) cache::missing_field(kKeys[i]);
      v[i] = &*it;
    }
  } else {
    invalid_type(j, "struct TTSConfig");
  }
  // Filled apart and assigned last, so a value that throws leaves the caller's settings as they
  // were.
  TTSConfig out;
  out.volume = number(*v[0]);
  out.speed = number(*v[1]);
  out.voice = voice(*v[2]);
  out.auto_play = boolean(*v[3]);
  c = out;
}

Result<TTSConfig> TTSConfig::load() {
  auto path = cache::tts_config_path();
  if (!path) return fail(path.error());
  return cache::load_json<TTSConfig>(*path, TTSConfig{});
}

Result<void> TTSConfig::save() const {
  auto path = cache::tts_config_path();
  if (!path) return fail(path.error());
  return cache::save_json(*path, *this);
}

}  // namespace quire::tts
