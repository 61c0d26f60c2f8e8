// From ChapterSpeech::start to the first sample of the first clip leaving the sink,
// with a device pulled at its real pace (256 frames at 48000 per callback) and an
// engine whose synthesis takes a fixed model run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "tts/audio/output.h"
#include "tts/chapter.h"

namespace {

using namespace quire;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kModelRun = 10ms;
constexpr quire::tts::audio::Format kDevice{2, 48000};
constexpr std::size_t kCallbackFrames = 256;

const std::string kChapter =
    "第一章\n他走进院子，看见一棵老树。树下坐着一个老人，正在慢慢地喝茶。\n"
    "老人抬起头来，笑着说：你终于来了。\n";

// Stands in for the model: busy for one model run, then half a second of sound.
Result<std::vector<float>> fake_synth(std::string_view, std::string_view) {
  const auto end = Clock::now() + kModelRun;
  volatile double x = 0;
  while (Clock::now() < end) x = x + 1;
  return std::vector<float>(12000, 0.5f);
}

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
    const auto period = std::chrono::nanoseconds(1'000'000'000ll * kCallbackFrames / kDevice.sample_rate);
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

void BM_ModelRun(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fake_synth("", ""));
}
BENCHMARK(BM_ModelRun)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FirstSampleLatency(benchmark::State& state) {
  auto out = tts::audio::AudioOutput::open_manual(kDevice);
  PacedDevice device(out);
  for (auto _ : state) {
    tts::ChapterSpeech speech(&fake_synth, kChapter);
    tts::audio::Sink sink = out->new_sink();
    device.arm();
    const auto t0 = Clock::now();
    auto playback = speech.start("Zf001");
    sink.append(playback.output);
    const auto t1 = device.wait_heard();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    speech.cancel();
  }
}
BENCHMARK(BM_FirstSampleLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
