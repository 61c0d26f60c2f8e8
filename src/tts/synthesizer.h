#pragma once
// The speech synthesizer: the ONNX speech model, the voices table and the phoneme front
// end. One segment of text and a voice in, mono samples at 24000 per second out.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "runtime/app_error.h"
#include "tts/ort/ort.h"
#include "tts/voices.h"

namespace quire::tts {

inline constexpr int kSampleRate = 24000;

class SpeechEngine {
 public:
  // Reads and decodes the voices file, then creates the model session. The model must
  // take "input_ids" (or "tokens", int64), "style" (float32) and "speed" (int32 or
  // float32) and give "waveform" (float32) and "duration".
  static Result<std::shared_ptr<SpeechEngine>> create(const std::filesystem::path& model,
                                                      const std::filesystem::path& voices);
  // An engine over a session and a table already at hand.
  static Result<std::shared_ptr<SpeechEngine>> from_parts(ort::Session session, VoicesTable voices);

  // The samples of one segment of text. Blocks the calling thread while the model runs;
  // several calls may run at once.
  Result<std::vector<float>> synth(std::string_view text, Voice voice) const;
  // The same from a phoneme text, skipping the front end.
  Result<std::vector<float>> synth_phonemes(std::string_view phonemes, Voice voice) const;

  // Drops the model; later synthesis fails with "model released".
  void release();

  const VoicesTable& voices() const { return voices_; }
  // Number of model runs so far.
  uint64_t model_runs() const { return runs_.load(std::memory_order_relaxed); }

  struct Private {
    explicit Private() = default;
  };
  SpeechEngine(Private, ort::Session session, VoicesTable voices, std::string ids_name,
               ort::ElementType speed_type);

 private:
  Result<std::vector<float>> synth_locked(std::string_view phonemes, const StylePack& pack,
                                          Voice voice) const;
  Result<const StylePack*> find_pack(Voice voice) const;

  mutable std::shared_mutex lock_;
  std::optional<ort::Session> session_;
  VoicesTable voices_;
  std::string ids_name_;
  ort::ElementType speed_type_;
  mutable std::atomic<uint64_t> runs_{0};
};

}  // namespace quire::tts
