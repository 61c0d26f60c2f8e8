#pragma once
// The voices of the speech model and the voices file: a style pack per voice key.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/app_error.h"

namespace quire::tts {

// One of the 103 voices offered, e.g. "Zf001" (key "zf_001").
class Voice {
 public:
  // Every voice in list order: all "Zf", then all "Zm", then "AfMaple", "AfSol", "BfVale".
  static std::span<const Voice> all();
  static std::optional<Voice> from_id(std::string_view id);
  // "Zf001".
  static Voice default_voice() { return Voice(0); }

  std::string_view id() const;
  // The key in the voices file: lower case with "_" after the prefix ("zf_001").
  const std::string& key() const;
  // The speed value fed to the model; 1 for every voice offered.
  int32_t model_speed() const { return 1; }
  std::size_t index() const { return index_; }

  friend bool operator==(Voice, Voice) = default;

 private:
  explicit constexpr Voice(uint8_t i) : index_(i) {}
  uint8_t index_;
};

inline constexpr std::size_t kVoiceCount = 103;

// A style vector per row and column of a voice: rows[r][v] is a vector of floats.
struct StylePack {
  std::vector<std::vector<std::vector<float>>> rows;
  friend bool operator==(const StylePack&, const StylePack&) = default;
};

using VoicesTable = std::unordered_map<std::string, StylePack>;

// Decodes a voices file held in memory. Two layouts are read: the compact binary one
// (variable-length integers, see voices.cpp) and a NumPy .npz archive with one float32
// array of shape (rows, vectors, floats) per key, told apart by the archive signature.
Result<VoicesTable> decode_voices(std::span<const std::byte> data);
// Reads the whole file, then decodes it.
Result<VoicesTable> read_voices_file(const std::filesystem::path& path);

}  // namespace quire::tts
