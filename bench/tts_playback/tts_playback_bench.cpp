// From ChapterSpeech::start to the first sample of the first clip leaving the sink,
// with the speech engine over a tiny model and a device pulled at its real pace (256
// frames at 48000 per callback); beside it, the bare run of that model on the first
// segment.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "model_main.h"
#include "paced_device.h"
#include "tts/audio/output.h"
#include "tts/chapter.h"
#include "tts/g2p/g2p.h"
#include "tts/ort/ort.h"
#include "tts/synthesizer.h"
#include "tts/tokenizer.h"

namespace {

using namespace quire;
using namespace std::chrono_literals;

using bench::Clock;
using bench::kDevice;
using bench::PacedDevice;

std::string g_model;
const std::string kFirst = "他走进院子，看见一棵老树。";
const std::string kChapter =
    kFirst + "\n树下坐着一个老人，正在慢慢地喝茶。老人抬起头来，笑着说：你终于来了。\n";

// The model alone on the first segment's tokens: the "one model run" of the goal.
void BM_ModelRun(benchmark::State& state) {
  quire::bench::bare_model_run(state, g_model, kFirst, 0.01f);
}
BENCHMARK(BM_ModelRun)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_FirstSampleLatency(benchmark::State& state) {
  auto engine = bench::warm_engine(g_model, kFirst);
  if (!engine) return state.SkipWithError(engine.error().text().c_str());
  const tts::SynthFn synth = tts::synth_with<tts::Voice>(*engine);

  auto out = tts::audio::AudioOutput::open_manual(kDevice);
  PacedDevice device(out);
  for (auto _ : state) {
    tts::ChapterSpeech speech(synth, kChapter);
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

int main(int argc, char** argv) {
  return quire::bench::run_with_model(argc, argv, g_model);
}
