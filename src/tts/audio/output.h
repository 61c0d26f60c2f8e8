#pragma once
// The audio output: one opened device, and sinks on it. A sink plays the sources
// appended to it one after another; the device mixes every sink. The speed factor
// multiplies a source's sample rate (pitch and tempo change together), the volume
// factor multiplies each sample; whatever rate and channel count a source reports is
// converted to the device's format.
#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "runtime/app_error.h"
#include "tts/audio/source.h"

namespace quire::tts::audio {

namespace detail {
class SinkCore;
class Mixer;
}  // namespace detail

class Sink {
 public:
  Sink() = default;
  Sink(Sink&&) noexcept = default;
  Sink& operator=(Sink&& o) noexcept;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  // Dropping a sink stops it at once.
  ~Sink();

  bool valid() const { return core_ != nullptr; }
  // Queues `source` after those already appended.
  void append(std::shared_ptr<Source> source);
  void set_speed(float factor);
  float speed() const;
  void set_volume(float factor);
  float volume() const;
  // While paused the sink takes no samples from its sources and adds nothing.
  void pause();
  void play();
  bool is_paused() const;
  // Drops every queued source.
  void stop();
  // True when every appended source has ended and its last sample has been played.
  bool empty() const;
  // Waits (at most `timeout`) until `empty()`. False on time-out.
  bool wait_until_end(std::chrono::milliseconds timeout) const;

 private:
  friend class AudioOutput;
  Sink(std::shared_ptr<detail::SinkCore> core, std::weak_ptr<detail::Mixer> mixer)
      : core_(std::move(core)), mixer_(std::move(mixer)) {}
  void detach();

  std::shared_ptr<detail::SinkCore> core_;
  std::weak_ptr<detail::Mixer> mixer_;
};

class AudioOutput {
 public:
  // Opens the default output device at its own rate, stereo when it has two channels.
  // Fails with "audio output unavailable: ..." when no device can be opened.
  static Result<std::shared_ptr<AudioOutput>> open_default();
  // An output whose device is the caller: it pulls frames with `render` itself.
  static std::shared_ptr<AudioOutput> open_manual(Format device);

  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  ~AudioOutput();

  Format format() const { return format_; }
  // The device's name ("manual" for an output pulled by the caller).
  const std::string& device_name() const { return name_; }
  Sink new_sink();
  // Fills `out` (interleaved frames of `format()`) with the mix of every sink. For an
  // output from `open_manual`; a real device calls it from its own thread.
  void render(std::span<float> out);

 private:
  struct Device;
  explicit AudioOutput(Format format);

  Format format_;
  std::string name_ = "manual";
  std::shared_ptr<detail::Mixer> mixer_;
  std::unique_ptr<Device> device_;
};

}  // namespace quire::tts::audio
