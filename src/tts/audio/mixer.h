#pragma once
// Internals of the audio output: a sink's state as the audio thread sees it, and the
// mix of all sinks of one device.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tts/audio/source.h"

struct SRC_STATE_tag;

namespace quire::tts::audio::detail {

class SinkCore {
 public:
  explicit SinkCore(Format device);
  ~SinkCore();
  SinkCore(const SinkCore&) = delete;
  SinkCore& operator=(const SinkCore&) = delete;

  void append(std::shared_ptr<Source> source);
  void clear();
  bool empty() const;
  bool wait_until_end(std::chrono::milliseconds timeout) const;
  // Adds `frames` device frames of this sink's sound, scaled by its volume, to `out`.
  void mix_into(float* out, std::size_t frames);

  std::atomic<float> speed{1.0f};
  std::atomic<float> volume{1.0f};
  std::atomic<bool> paused{false};

 private:
  struct Pulled {
    float sample;
    Format format;
  };
  bool refill(std::size_t frames_wanted);
  void convert(std::size_t frames, double ratio, bool end_of_input);
  void restart_converter();
  bool drained() const { return sources_.empty() && fifo_pos_ == fifo_.size(); }

  const Format device_;
  mutable std::mutex mu_;
  mutable std::condition_variable ended_;
  std::deque<std::shared_ptr<Source>> sources_;
  SRC_STATE_tag* converter_ = nullptr;
  std::optional<Format> input_format_;  // format of the samples the converter is taking
  std::optional<Pulled> carried_;       // first sample of the next span, already pulled
  std::vector<float> frame_;            // one source frame
  std::vector<float> input_;            // source frames in device channels, for the converter
  std::vector<float> converted_;        // scratch output of the converter
  std::vector<float> fifo_;             // converted device frames not played yet
  std::size_t fifo_pos_ = 0;
};

class Mixer {
 public:
  explicit Mixer(Format device) : device_(device) {}
  void add(std::shared_ptr<SinkCore> sink);
  void remove(const SinkCore* sink);
  void render(float* out, std::size_t frames);
  // Frames rendered so far.
  std::uint64_t frames_rendered() const { return rendered_.load(std::memory_order_relaxed); }
  // The device reported that it ran dry before the frames about to be rendered.
  void note_underflow() { underflow_at_.store(frames_rendered(), std::memory_order_relaxed); }
  // Frames rendered since the device last ran dry (all of them if it never did).
  std::uint64_t frames_since_underflow() const {
    return frames_rendered() - underflow_at_.load(std::memory_order_relaxed);
  }

 private:
  const Format device_;
  std::atomic<std::uint64_t> rendered_{0};
  std::atomic<std::uint64_t> underflow_at_{0};
  std::mutex mu_;
  std::vector<std::shared_ptr<SinkCore>> sinks_;
};

}  // namespace quire::tts::audio::detail
