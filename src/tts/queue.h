#pragma once
// The playback queue: synthesized clips in, one continuous audio source out. Each clip
// carries a signal that tells its producer when it starts (false) and when it has been
// played to its end (true).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "runtime/channel.h"
#include "tts/audio/source.h"

namespace quire::tts {

// The sending end of a channel. Copies share it; the channel closes when the last copy
// goes, so the receiver learns that nothing more will come.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<runtime::Channel<T>> ch)
      : guard_(std::make_shared<Guard>(std::move(ch))) {}

  bool valid() const { return guard_ != nullptr; }
  bool send(T v, std::stop_token st = {}) const {
    return guard_ && guard_->ch->send(std::move(v), std::move(st));
  }
  bool try_send(T v) const { return guard_ && guard_->ch->try_send(std::move(v)); }

 private:
  struct Guard {
    explicit Guard(std::shared_ptr<runtime::Channel<T>> c) : ch(std::move(c)) {}
    ~Guard() { ch->close(); }
    std::shared_ptr<runtime::Channel<T>> ch;
  };
  std::shared_ptr<Guard> guard_;
};

// The receiving end. Dropping it closes the channel, so later sends fail.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<runtime::Channel<T>> ch) : ch_(std::move(ch)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      ch_ = std::move(o.ch_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  bool valid() const { return ch_ != nullptr; }
  // Waits for a value; empty once the channel is closed and drained, or `st` stopped.
  std::optional<T> recv(std::stop_token st = {}) {
    return ch_ ? ch_->recv(std::move(st)) : std::nullopt;
  }
  std::optional<T> try_recv() { return ch_ ? ch_->try_recv() : std::nullopt; }

 private:
  void close() {
    if (ch_) ch_->close();
  }
  std::shared_ptr<runtime::Channel<T>> ch_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto ch = std::make_shared<runtime::Channel<T>>(capacity);
  return {Sender<T>(ch), Receiver<T>(ch)};
}

// Mono audio at 24000 samples per second. The samples are shared, never copied.
struct Clip {
  static constexpr std::uint32_t kSampleRate = 24000;
  std::shared_ptr<const std::vector<float>> samples;

  static Clip from(std::vector<float> samples) {
    return {std::make_shared<const std::vector<float>>(std::move(samples))};
  }
  std::size_t size() const { return samples ? samples->size() : 0; }
  std::chrono::nanoseconds duration() const {
    return std::chrono::nanoseconds(size() * 1'000'000'000ull / kSampleRate);
  }
};

// false: the clip has started to play; true: it has been played to its end.
using ClipSignal = Receiver<bool>;

class TTSQueueOutput;

class TTSQueueInput {
 public:
  // Queues `clip` after the others and returns the receiver of its signal.
  ClipSignal append(Clip clip);
  // No more clips will come: the output ends after the last one.
  void set_finished();
  bool finished() const;

 private:
  friend class TTSQueueOutput;
  struct Entry {
    Clip clip;
    Sender<bool> signal;
  };
  mutable std::mutex mu_;
  std::vector<Entry> clips_;
  bool finished_ = false;
};

// The queue as an audio source, pulled on the audio thread.
class TTSQueueOutput final : public audio::Source {
 public:
  static constexpr std::uint32_t kSilenceRate = 44100;
  // Silence comes in spans of 2 ms: a clip appended meanwhile starts when the span in play
  // ends, so a clip waits at most that long for the queue before it is heard.
  static constexpr std::size_t kSilenceSamples = kSilenceRate / 500;

  explicit TTSQueueOutput(std::shared_ptr<TTSQueueInput> input);

  std::optional<float> next() override;
  std::size_t current_span_len() const override;
  std::uint16_t channels() const override { return 1; }
  std::uint32_t sample_rate() const override { return silence_ ? kSilenceRate : Clip::kSampleRate; }
  std::optional<std::chrono::nanoseconds> total_duration() const override { return std::nullopt; }

 private:
  std::shared_ptr<TTSQueueInput> input_;
  // The clip being played, or a silence when `silence_` is set.
  std::shared_ptr<const std::vector<float>> clip_;
  std::size_t pos_ = 0;
  bool silence_ = true;
  std::size_t silence_left_ = kSilenceSamples;
  Sender<bool> signal_;
  std::size_t index_ = 0;
  bool pending_ = true;
};

struct Queue {
  std::shared_ptr<TTSQueueInput> input;
  std::shared_ptr<TTSQueueOutput> output;
};

// An empty queue: its output begins with a silence.
Queue queue_new();

}  // namespace quire::tts
