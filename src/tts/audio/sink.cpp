/*
 * Turns queued sources into device sound by pulling. Mixer::render zeroes the buffer and lets each
 * SinkCore add to it; mix_into plays from fifo_ and, when that runs dry, has refill take a block
 * from the front source, match its channels and pass it through libsamplerate back into fifo_. The
 * core's mutex guards queue, converter and fifo_, while speed, volume and pause are atomics set
 * without it. Rendering takes the mixer's lock first and a core's lock inside it, so code holding
 * a core's lock must not call the mixer.
 */
#include <samplerate.h>

#include <algorithm>
#include <cmath>

#include "tts/audio/mixer.h"
#include "tts/audio/output.h"

namespace quire::tts::audio {
namespace detail {
namespace {

// Source frames taken per conversion step at most.
constexpr std::size_t kMaxBlock = 1024;

// libsamplerate accepts ratios in [1/256, 256].
double clamp_ratio(double r) {
  // A 48000 Hz device and a source rate of 1 give 48000, which becomes 256.
  return std::clamp(r, 1.0 / 256.0, 256.0);
}

// Zero channels would leave no frame to write into, and a zero rate would divide by zero in the
// ratio.
Format sane(Format f) {
  if (f.channels == 0) f.channels = 1;
  if (f.sample_rate == 0) f.sample_rate = 1;
  return f;
}

}  // namespace

// Falls back to the linear converter when the sinc one cannot be created, and throws when neither
// can.
SinkCore::SinkCore(Format device) : device_(device) {
  int err = 0;
  converter_ = src_new(SRC_SINC_FASTEST, device_.channels, &err);
  if (!converter_) converter_ = src_new(SRC_LINEAR, device_.channels, &err);
  if (!converter_)
    throw std::runtime_error(std::string("sample rate converter: ") + src_strerror(err));
}

SinkCore::~SinkCore() {
  src_delete(converter_);
}

void SinkCore::append(std::shared_ptr<Source> source) {
  if (!source) return;
  std::lock_guard lk(mu_);
  sources_.push_back(std::move(source));
}

void SinkCore::clear() {
  // Declared outside the lock, so the dropped sources are destroyed after it is released and the
  // audio thread does not wait for them.
  std::deque<std::shared_ptr<Source>> gone;
  {
    std::lock_guard lk(mu_);
    gone.swap(sources_);
    carried_.reset();
    // Forgetting the format makes the next source set its own ratio, and the reset keeps old
    // samples out of its sound.
    input_format_.reset();
    fifo_.clear();
    fifo_pos_ = 0;
    src_reset(converter_);
  }
  ended_.notify_all();
}

bool SinkCore::empty() const {
  std::lock_guard lk(mu_);
  return drained();
}

bool SinkCore::wait_until_end(std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  // The condition is tested before waiting, so an idle sink returns true at once. A paused sink
  // with sound queued is not drained and runs into the time-out.
  return ended_.wait_for(lk, timeout, [&] { return drained(); });
}

void SinkCore::restart_converter() {
  src_reset(converter_);
  input_format_.reset();
}

void SinkCore::convert(std::size_t frames, double ratio, bool end_of_input) {
  const std::size_t ch = device_.channels;
  SRC_DATA d{};
  d.data_in = input_.data();
  d.input_frames = static_cast<long>(frames);
  d.src_ratio = ratio;
  d.end_of_input = end_of_input ? 1 : 0;
  // Room for the expected output plus a margin: 1024 frames at ratio 2 give 2304. With no input
  // left, the 256 still serve to flush the converter's tail.
  const std::size_t room = static_cast<std::size_t>(std::ceil(frames * ratio)) + 256;
  converted_.resize(room * ch);
  for (int guard = 0; guard < 1 << 16; ++guard) {
    d.data_out = converted_.data();
    d.output_frames = static_cast<long>(room);
    if (src_process(converter_, &d) != 0) {
      // Nothing sensible can be made of this span: drop it and start afresh.
      src_reset(converter_);
      return;
    }
    fifo_.insert(fifo_.end(), converted_.begin(),
                 converted_.begin() + static_cast<std::ptrdiff_t>(d.output_frames_gen * ch));
    d.data_in += d.input_frames_used * static_cast<long>(ch);
    d.input_frames -= d.input_frames_used;
    // Without end of input, the block is done once its input is used up. At the end, the loop goes
    // on until a pass yields nothing, because the converter still holds delayed frames.
    if (d.input_frames == 0 && (!end_of_input || d.output_frames_gen == 0)) return;
    if (d.input_frames_used == 0 && d.output_frames_gen == 0) return;
  }
}

// Pulls source frames for about `frames_wanted` device frames and converts them.
// False when there is nothing left to play.
bool SinkCore::refill(std::size_t frames_wanted) {
  if (sources_.empty()) return false;
  Source& src = *sources_.front();
  const float factor = speed.load();
  // Zero, negative or non-finite speeds play as 1. The value is read once per block, so frames
  // already in fifo_ keep the old speed.
  const double spd = std::isfinite(factor) && factor > 0 ? factor : 1.0;
  const std::size_t dch = device_.channels;

  auto ratio_of = [&](Format f) {
    return clamp_ratio(double(device_.sample_rate) / (double(f.sample_rate) * spd));
  };
  std::size_t want = kMaxBlock;
  if (input_format_) {
    // For 512 device frames from 24000 Hz to 48000 Hz the ratio is 2, so 257 source frames are
    // taken; at speed 2 the ratio is 1 and 513 are.
    want = static_cast<std::size_t>(std::ceil(frames_wanted / ratio_of(*input_format_))) + 1;
    want = std::clamp<std::size_t>(want, 1, kMaxBlock);
  }

  input_.clear();
  std::size_t frames = 0;
  bool span_ends = false;    // the next sample has another format
  bool source_ends = false;  // the source has no more samples
  while (frames < want) {
    Pulled p;
    if (carried_) {
      p = *carried_;
      carried_.reset();
    } else {
      auto v = src.next();
      if (!v) {
        source_ends = true;
        break;
      }
      p = {*v, sane({src.channels(), src.sample_rate()})};
    }
    if (input_format_ && p.format != *input_format_) {
      // This sample belongs to the next span, so it is kept until the converter has been flushed
      // and restarted for the new format.
      carried_ = p;
      span_ends = true;
      break;
    }
    if (!input_format_) {
      input_format_ = p.format;
      // Sets the ratio as a step; otherwise src_process would glide to it from the previous one.
      src_set_ratio(converter_, ratio_of(p.format));
      if (frames == 0) {
        want = static_cast<std::size_t>(std::ceil(frames_wanted / ratio_of(p.format))) + 1;
        want = std::clamp<std::size_t>(want, 1, kMaxBlock);
      }
    }
    const std::size_t sch = p.format.channels;
    frame_.resize(sch);
    frame_[0] = p.sample;
    // A source that ends in mid-frame has the missing channels filled with silence.
    for (std::size_t c = 1; c < sch; ++c) frame_[c] = src.next().value_or(0.0f);
    if (sch == dch) {
      input_.insert(input_.end(), frame_.begin(), frame_.end());
    } else if (sch == 1) {
      input_.insert(input_.end(), dch, frame_[0]);
    } else if (dch == 1) {
      float sum = 0;
      for (float s : frame_) sum += s;
      input_.push_back(sum / float(sch));
    } else {
      // Extra source channels are dropped and missing ones repeated: 6 to 2 keeps the first two, 2
      // to 4 gives 0, 1, 0, 1.
      for (std::size_t c = 0; c < dch; ++c) input_.push_back(frame_[c % sch]);
    }
    ++frames;
  }

  // No format means the source ended without a single sample. A block of zero frames is still
  // passed on, to flush the tail.
  if (input_format_) convert(frames, ratio_of(*input_format_), span_ends || source_ends);
  if (span_ends || source_ends) restart_converter();
  if (source_ends) {
    carried_.reset();
    sources_.pop_front();
  }
  return true;
}

void SinkCore::mix_into(float* out, std::size_t frames) {
  if (paused.load()) return;
  bool now_empty = false;
  {
    std::lock_guard lk(mu_);
    if (drained()) return;
    const float vol = volume.load();
    const std::size_t ch = device_.channels;
    std::size_t done = 0;
    while (done < frames) {
      const std::size_t avail = (fifo_.size() - fifo_pos_) / ch;
      if (avail > 0) {
        const std::size_t n = std::min(avail, frames - done);
        const float* from = fifo_.data() + fifo_pos_;
        float* to = out + done * ch;
        for (std::size_t i = 0; i < n * ch; ++i) to[i] += vol * from[i];
        fifo_pos_ += n * ch;
        done += n;
        continue;
      }
      fifo_.clear();
      fifo_pos_ = 0;
      // A refill may succeed yet add no frames, so the loop asks again and stops only when no
      // source is left.
      if (!refill(frames - done)) break;
    }
    if (fifo_pos_ == fifo_.size()) {
      fifo_.clear();
      fifo_pos_ = 0;
    }
    now_empty = drained();
  }
  if (now_empty) ended_.notify_all();
}

void Mixer::add(std::shared_ptr<SinkCore> sink) {
  std::lock_guard lk(mu_);
  sinks_.push_back(std::move(sink));
}

void Mixer::remove(const SinkCore* sink) {
  std::shared_ptr<SinkCore> gone;  // released outside the lock
  std::lock_guard lk(mu_);
  auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](auto& s) { return s.get() == sink; });
  if (it != sinks_.end()) {
    gone = std::move(*it);
    sinks_.erase(it);
  }
}

void Mixer::render(float* out, std::size_t frames) {
  std::fill(out, out + frames * device_.channels, 0.0f);
  std::lock_guard lk(mu_);
  for (auto& s : sinks_) s->mix_into(out, frames);
  // Silence counts too, so the count advances before any sink exists, which open_default relies on
  // while the stream settles.
  rendered_.fetch_add(frames, std::memory_order_relaxed);
}

}  // namespace detail

Sink& Sink::operator=(Sink&& o) noexcept {
  if (this != &o) {
    detach();
    core_ = std::move(o.core_);
    mixer_ = std::move(o.mixer_);
  }
  return *this;
}

Sink::~Sink() {
  detach();
}

void Sink::detach() {
  if (!core_) return;
  // Removal waits for a render in progress, so the device no longer mixes this core once it
  // returns. The mixer may already be gone, hence the weak pointer.
  if (auto m = mixer_.lock()) m->remove(core_.get());
  core_->clear();
  core_.reset();
  mixer_.reset();
}

void Sink::append(std::shared_ptr<Source> source) {
  // A default-constructed or moved-from sink has no core: it ignores changes, reports factors of 1
  // and counts as empty.
  if (core_) core_->append(std::move(source));
}
void Sink::set_speed(float factor) {
  if (core_) core_->speed = factor;
}
float Sink::speed() const {
  return core_ ? core_->speed.load() : 1.0f;
}
void Sink::set_volume(float factor) {
  if (core_) core_->volume = factor;
}
float Sink::volume() const {
  return core_ ? core_->volume.load() : 1.0f;
}
void Sink::pause() {
  if (core_) core_->paused = true;
}
void Sink::play() {
  if (core_) core_->paused = false;
}
bool Sink::is_paused() const {
  return core_ && core_->paused.load();
}
void Sink::stop() {
  // Pause, speed and volume survive a stop and apply to whatever is appended next.
  if (core_) core_->clear();
}
bool Sink::empty() const {
  return !core_ || core_->empty();
}
bool Sink::wait_until_end(std::chrono::milliseconds timeout) const {
  return !core_ || core_->wait_until_end(timeout);
}

}  // namespace quire::tts::audio
