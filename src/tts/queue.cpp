#include "tts/queue.h"

namespace quire::tts {

ClipSignal TTSQueueInput::append(Clip clip) {
  // Room for both values: the output never waits, and a clip shorter than the
  // producer's reaction still delivers its end.
  auto [tx, rx] = make_channel<bool>(2);
  std::lock_guard lk(mu_);
  clips_.push_back({std::move(clip), std::move(tx)});
  return std::move(rx);
}

void TTSQueueInput::set_finished() {
  std::lock_guard lk(mu_);
  finished_ = true;
}

bool TTSQueueInput::finished() const {
  std::lock_guard lk(mu_);
  return finished_;
}

TTSQueueOutput::TTSQueueOutput(std::shared_ptr<TTSQueueInput> input) : input_(std::move(input)) {}

std::optional<float> TTSQueueOutput::next() {
  for (;;) {
    if (silence_) {
      if (silence_left_ > 0) {
        --silence_left_;
        return 0.0f;
      }
    } else if (pos_ < clip_->size()) {
      return (*clip_)[pos_++];
    }

    // The current clip or silence is used up.
    if (signal_.valid()) {
      signal_.try_send(true);
      signal_ = {};
    }
    std::unique_lock lk(input_->mu_);
    const std::size_t candidate = pending_ ? index_ : index_ + 1;
    if (candidate < input_->clips_.size()) {
      auto& entry = input_->clips_[candidate];
      clip_ =
          entry.clip.samples ? entry.clip.samples : std::make_shared<const std::vector<float>>();
      pos_ = 0;
      silence_ = false;
      // The output walks forward only, so it takes the sender over: the signal closes
      // as soon as the clip has been played, or when the queue goes.
      signal_ = std::move(entry.signal);
      index_ = candidate;
      pending_ = false;
      lk.unlock();
      signal_.try_send(false);
      continue;
    }
    // Read under the lock: a clip appended just before the flag was set is seen.
    const bool finished = input_->finished_;
    lk.unlock();
    if (finished) return std::nullopt;
    clip_.reset();
    silence_ = true;
    silence_left_ = kSilenceSamples;
  }
}

std::size_t TTSQueueOutput::current_span_len() const {
  const std::size_t left = silence_ ? silence_left_ : clip_->size() - pos_;
  return left != 0 ? left : kSilenceSamples;
}

Queue queue_new() {
  auto input = std::make_shared<TTSQueueInput>();
  auto output = std::make_shared<TTSQueueOutput>(input);
  return {std::move(input), std::move(output)};
}

}  // namespace quire::tts
