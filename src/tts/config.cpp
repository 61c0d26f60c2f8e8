/*
 * Steps, parses, loads and saves the read-aloud settings. A load goes through read_file and
 * read_values, which give the values exactly as written; the caller then gets a clamped copy,
 * while the raw values stay in synced_ as the base for later comparison. A save reads the file
 * again and lays over it the fields that differ from that base. origin_ records how the object
 * came about and decides whether a save may write, merge or refuse.
 */
#include "tts/config.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cache/data_dir.h"

#include <sys/stat.h>

#include <cerrno>

namespace quire::tts {
namespace {

using cache::Json;
using cache::JsonError;

// The order is part of the format: read_values fetches values by position, and the array form has
// the same order without keys.
constexpr const char* kKeys[] = {"volume", "speed", "voice", "auto_play"};

// The limit is applied before the rounding, which cannot leave the range again because the limits
// have at most one decimal themselves. Stepping 0.55 down with a lower limit of 0.5 gives
// max(0.45, 0.5) = 0.5. The rounding also keeps float error from building up over many steps.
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

// Integers pass too, so a speed written as 1 reads as 1.0.
float number(const Json& v) {
  if (!v.is_number()) invalid_type(v, "f32");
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

// Matching is by identifier. An unknown name is an error that lists the accepted identifiers; it
// does not fall back to the default voice.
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
  // Widening 1.1f straight to double would give about 1.10000002 and be written that way. Going
  // through the text picks the double nearest to 1.1 instead.
  return std::stod(shortest(v));
}

}  // namespace

float round_one_decimal(float v) {
  // Halves go away from zero: 1.25 becomes 12.5, then 13, then 1.3.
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
  // Adding n before taking 1 away keeps the unsigned index from wrapping below zero: at i = 0 the
  // previous voice is (0 + n - 1) % n, the last one.
  voice = all[next ? (i + 1) % n : (i + n - 1) % n];
}

void to_json(Json& j, const TTSConfig& c) {
  j = Json::object();
  j["volume"] = stored(c.volume);
  j["speed"] = stored(c.speed);
  j["voice"] = std::string(c.voice.id());
  j["auto_play"] = c.auto_play;
}

namespace {

// The record's four values as written, out of range or not.
TTSConfig read_values(const Json& j) {
  // Both forms are first reduced to four pointers into `j`, so they share the same type checks
  // below. An array must have exactly four elements, whereas extra keys in an object are ignored.
  const Json* v[4];
  if (j.is_array()) {
    if (j.size() != 4) {
      throw JsonError(
          fmt::format("invalid length {}, expected struct TTSConfig with 4 elements", j.size()));
    }
    for (std::size_t i = 0; i < 4; ++i) v[i] = &j[i];
  } else if (j.is_object()) {
    for (std::size_t i = 0; i < 4; ++i) {
      auto it = j.find(kKeys[i]);
      // missing_field must not return, since the next line dereferences the iterator.
      if (it == j.end()) cache::missing_field(kKeys[i]);
      v[i] = &*it;
    }
  } else {
    invalid_type(j, "struct TTSConfig");
  }
  TTSConfig out;
  out.volume = number(*v[0]);
  out.speed = number(*v[1]);
  out.voice = voice(*v[2]);
  out.auto_play = boolean(*v[3]);
  return out;
}

// Within the ranges the settings panel steps through.
TTSConfig in_range(TTSConfig c) {
  c.volume = std::clamp(c.volume, TTSConfig::kMinVolume, TTSConfig::kMaxVolume);
  c.speed = std::clamp(c.speed, TTSConfig::kMinSpeed, TTSConfig::kMaxSpeed);
  return c;
}

// The file as it is: missing, there but not to be opened, or its values as written.
struct FileValues {
  enum class State { Missing, Unreadable, Read } state;
  TTSConfig values;
};

Result<FileValues> read_file(const std::filesystem::path& path) {
  auto loaded = cache::load_json_value(path);
  if (!loaded) return fail(loaded.error());
  if (!loaded->opened) {
    // lstat looks at the link itself, so a dangling link counts as there and becomes Unreadable.
    // With stat it would report ENOENT, pass for a missing file and be replaced by the next save.
    // Errors other than ENOENT also count as Unreadable.
    struct stat st{};
    const bool missing = ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
    return FileValues{missing ? FileValues::State::Missing : FileValues::State::Unreadable, {}};
  }
  try {
    return FileValues{FileValues::State::Read, read_values(loaded->value)};
  } catch (const JsonError& e) {
    return fail(AppError::json(e.what() + loaded->end_position));
  } catch (const nlohmann::json::exception& e) {
    return fail(AppError::json(cache::without_library_tag(e.what()) + loaded->end_position));
  }
}

AppError not_written(const std::filesystem::path& path) {
  return AppError::io(fmt::format("{} could not be read; it is not written", path.string()));
}

}  // namespace

void from_json(const Json& j, TTSConfig& c) {
  c = in_range(read_values(j));
}

Result<TTSConfig> TTSConfig::load() {
  auto path = cache::tts_config_path();
  if (!path) return fail(path.error());
  auto file = read_file(*path);
  if (!file) return fail(file.error());
  TTSConfig c;
  switch (file->state) {
    case FileValues::State::Missing:
      c.origin_ = Origin::Missing;
      break;
    case FileValues::State::Unreadable:
      c.origin_ = Origin::Unreadable;
      break;
    case FileValues::State::Read:
      c = in_range(file->values);
      c.origin_ = Origin::Read;
      // The base keeps the values before clamping. A volume of 12 in the file gives 10 here and 12
      // in the base, so the next save sees a difference and writes 10.
      c.synced_ = std::make_shared<const TTSConfig>(file->values);
      break;
  }
  return c;
}

Result<void> TTSConfig::save() const {
  auto path = cache::tts_config_path();
  if (!path) return fail(path.error());
  if (origin_ == Origin::Unreadable) return fail(not_written(*path));
  // A value made here is written whole; one from the file, what changed since onto the
  // file as it is now.
  TTSConfig out = *this;
  bool changed = true;
  if (origin_ != Origin::Made) {
    auto file = read_file(*path);
    if (!file) return fail(file.error());  // a file that does not read is never overwritten
    // There is no base when the file was missing at load. The defaults stand in, being what load()
    // returned then, so a file created since is overridden just where this object left the
    // defaults.
    const TTSConfig base = synced_ ? *synced_ : TTSConfig{};
    switch (file->state) {
      case FileValues::State::Unreadable:
        return fail(not_written(*path));
      case FileValues::State::Missing:
        // Never there: the first save; gone since it was read: only a change brings it back.
        changed = origin_ == Origin::Missing || !(*this == base);
        break;
      case FileValues::State::Read:
        // Example: the base has volume 1 and speed 1, this object now has speed 1.2, and another
        // process has written volume 3. The result is volume 3 with speed 1.2.
        out = in_range(file->values);
        if (volume != base.volume) out.volume = volume;
        if (speed != base.speed) out.speed = speed;
        if (voice != base.voice) out.voice = voice;
        if (auto_play != base.auto_play) out.auto_play = auto_play;
        // Compared with the raw file values, so an out-of-range number in the file is corrected
        // even when nothing was changed here.
        changed = !(out == file->values);
        break;
    }
  }
  if (!changed) return {};
  auto r = cache::save_json(*path, out);
  if (r) {
    // The base becomes what this object holds, not what was written. If it took over a volume of 3
    // from another process while this object still has 1, the next save would mistake that 1 for a
    // change and undo the 3. After a failed write the old base stays, so the changes are still
    // pending.
    synced_ = std::make_shared<const TTSConfig>(*this);
    origin_ = Origin::Read;
  }
  return r;
}

}  // namespace quire::tts
