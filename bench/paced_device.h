#pragma once
// An audio output's device played by a thread of its own at real pace (256 frames at
// 48000 per callback), noting when a sample that is not silence first comes out.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tts/audio/output.h"

namespace quire::bench {

using Clock = std::chrono::steady_clock;
constexpr tts::audio::Format kDevice{2, 48000};
constexpr std::size_t kCallbackFrames = 256;

// A device thread rendering the output at real pace; notes when a non-zero sample
// first comes out after `arm`.
class PacedDevice {
 public:
  explicit PacedDevice(std::shared_ptr<tts::audio::AudioOutput> out) : out_(std::move(out)) {
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  void arm() {
    std::lock_guard lk(mu_);
    heard_.reset();
    armed_ = true;
  }
  Clock::time_point wait_heard() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return heard_.has_value(); });
    return *heard_;
  }

 private:
  void run(std::stop_token st) {
    std::vector<float> block(kCallbackFrames * kDevice.channels);
    const auto period =
        std::chrono::nanoseconds(1'000'000'000ll * kCallbackFrames / kDevice.sample_rate);
    auto next = Clock::now();
    while (!st.stop_requested()) {
      out_->render(block);
      bool sound = false;
      for (float s : block) sound |= s != 0.0f;
      if (sound) {
        std::lock_guard lk(mu_);
        if (armed_) {
          armed_ = false;
          heard_ = Clock::now();
          cv_.notify_all();
        }
      }
      next += period;
      std::this_thread::sleep_until(next);
    }
  }

  std::shared_ptr<tts::audio::AudioOutput> out_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false;
  std::optional<Clock::time_point> heard_;
  std::jthread thread_;
};

}  // namespace quire::bench
