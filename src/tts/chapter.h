#pragma once
// Reading one chapter aloud: the text cut into short segments, synthesized in order on
// a background task into a playback queue, with events telling which segment is heard.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app_error.h"
#include "tts/queue.h"

namespace quire::tts {

struct SpeechSegment {
  std::string text;       // trimmed, never empty
  std::size_t start = 0;  // byte range of the untrimmed piece in the chapter text
  std::size_t end = 0;
  friend bool operator==(const SpeechSegment&, const SpeechSegment&) = default;
};

// Cuts a chapter into segments: lines, then sentences of lines over 200 bytes, then
// clauses of sentences over 200 bytes.
std::vector<SpeechSegment> split_text(std::string_view text);

struct PlaybackEvent {
  enum class Kind { Started, Finished };
  Kind kind = Kind::Finished;
  std::size_t index = 0;  // the segment that began to play (Started only)

  static PlaybackEvent started(std::size_t k) { return {Kind::Started, k}; }
  static PlaybackEvent finished() { return {Kind::Finished, 0}; }
  friend bool operator==(const PlaybackEvent&, const PlaybackEvent&) = default;
};

// What the chapter reader needs of a speech engine: the samples (mono, 24000 per
// second) of one segment's text in a voice, given by its identifier. Called from a
// worker thread; it may block while the model runs.
using SynthFn =
    std::function<Result<std::vector<float>>(std::string_view text, std::string_view voice)>;

// Adapts an engine whose `synth` takes a voice value made by `VoiceT::from_id`.
template <class VoiceT, class Engine>
SynthFn synth_with(std::shared_ptr<Engine> engine) {
  return [engine = std::move(engine)](std::string_view text,
                                      std::string_view id) -> Result<std::vector<float>> {
    auto voice = VoiceT::from_id(id);
    if (!voice) return fail(AppError::message("voice not found: " + std::string(id)));
    return engine->synth(text, *voice);
  };
}

class ChapterSpeech {
 public:
  ChapterSpeech(SynthFn engine, std::string_view text);
  ChapterSpeech(const ChapterSpeech&) = delete;
  ChapterSpeech& operator=(const ChapterSpeech&) = delete;
  // Cancels the run in progress.
  ~ChapterSpeech();

  struct Playback {
    std::shared_ptr<TTSQueueOutput> output;  // to append to an audio sink
    Receiver<PlaybackEvent> events;          // capacity 1, in playback order
  };
  // Reads from `current()` on with `voice`, cancelling any earlier run.
  Playback start(std::string voice);
  // Stops the run in progress from synthesizing or appending anything more.
  void cancel();

  const std::vector<SpeechSegment>& segments() const { return segments_; }
  // The segment that most recently started to play.
  std::size_t current() const;

 private:
  struct Current {
    std::mutex mu;
    std::size_t index = 0;
  };

  std::vector<SpeechSegment> segments_;
  SynthFn engine_;
  std::shared_ptr<Current> current_;
  std::stop_source cancel_;
  std::shared_ptr<TTSQueueInput> queue_;
};

}  // namespace quire::tts
