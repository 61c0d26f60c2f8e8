// What synthesis costs besides the model run: the whole of SpeechEngine::synth on one
// segment against the bare run of the same tiny model on the same tokens and style.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model_main.h"
#include "tts/g2p/g2p.h"
#include "tts/ort/ort.h"
#include "tts/synthesizer.h"
#include "tts/tokenizer.h"

namespace {

using namespace quire;
using namespace quire::tts;

std::string g_model;
// One segment as the chapter reader cuts them: a sentence of about 180 bytes.
const char* kText =
    "他站在窗前，望着远处连绵的山峦，心中忽然涌起一阵说不出的惆怅，仿佛那些年少时的日子又回来了。";

VoicesTable table() {
  VoicesTable t;
  auto& rows = t["zf_001"].rows;
  rows.resize(510);
  for (std::size_t r = 0; r < rows.size(); ++r)
    rows[r].push_back(std::vector<float>(256, 0.01f * r));
  return t;
}

void BM_Synth(benchmark::State& state) {
  auto session = ort::Session::create(g_model);
  if (!session) return state.SkipWithError(session.error().text().c_str());
  auto engine = SpeechEngine::from_parts(std::move(*session), table());
  if (!engine) return state.SkipWithError(engine.error().text().c_str());
  const Voice voice = Voice::default_voice();
  (void)(*engine)->synth(kText, voice);  // builds the front end's tables
  for (auto _ : state) {
    auto s = (*engine)->synth(kText, voice);
    if (!s) return state.SkipWithError(s.error().text().c_str());
    benchmark::DoNotOptimize(s->data());
  }
}

void BM_ModelRun(benchmark::State& state) {
  // The style row synth picks for this text: every value 0.01 × (tokens − 1).
  auto phonemes = g2p::g2p(kText);
  if (!phonemes) return state.SkipWithError(phonemes.error().text().c_str());
  const float value = 0.01f * static_cast<float>(tokenize(*phonemes).size() - 1);
  quire::bench::bare_model_run(state, g_model, kText, value);
}

BENCHMARK(BM_Synth)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_ModelRun)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  return quire::bench::run_with_model(argc, argv, g_model);
}
