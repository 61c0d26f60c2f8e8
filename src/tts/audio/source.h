#pragma once
// Pull-based audio sources, as the audio output plays them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quire::tts::audio {

struct Format {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 24000;
  friend bool operator==(const Format&, const Format&) = default;
};

// A stream of interleaved samples pulled one at a time on the audio thread. The
// channel count and rate may change between spans; after `next` they describe the
// sample it just returned.
class Source {
 public:
  virtual ~Source() = default;
  // The next sample, or nothing once the source has ended.
  virtual std::optional<float> next() = 0;
  // Samples left before the format may change.
  virtual std::size_t current_span_len() const = 0;
  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  // Empty for an open-ended source.
  virtual std::optional<std::chrono::nanoseconds> total_duration() const = 0;
};

// A source over samples held in memory (shared, not copied).
class BufferSource final : public Source {
 public:
  BufferSource(Format format, std::shared_ptr<const std::vector<float>> samples)
      : format_(format), samples_(std::move(samples)) {}
  BufferSource(Format format, std::vector<float> samples)
      : BufferSource(format, std::make_shared<const std::vector<float>>(std::move(samples))) {}

  std::optional<float> next() override {
    if (pos_ >= samples_->size()) return std::nullopt;
    return (*samples_)[pos_++];
  }
  std::size_t current_span_len() const override { return samples_->size() - pos_; }
  std::uint16_t channels() const override { return format_.channels; }
  std::uint32_t sample_rate() const override { return format_.sample_rate; }
  std::optional<std::chrono::nanoseconds> total_duration() const override {
    auto frames = samples_->size() / (format_.channels ? format_.channels : 1);
    return std::chrono::nanoseconds(frames * 1'000'000'000ull / format_.sample_rate);
  }

 private:
  Format format_;
  std::shared_ptr<const std::vector<float>> samples_;
  std::size_t pos_ = 0;
};

}  // namespace quire::tts::audio
