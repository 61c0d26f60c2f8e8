#pragma once
// Shared pieces of the benchmarks over a model file given as --model=PATH: the bare model
// run they measure against, and the main function.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "tts/g2p/g2p.h"
#include "tts/ort/ort.h"
#include "tts/synthesizer.h"
#include "tts/tokenizer.h"

namespace quire::bench {

// The model alone on the tokens of `text` with every style value `style_value`: the
// session's run and nothing else of synthesis.
inline void bare_model_run(benchmark::State& state, const std::string& model,
                           const std::string& text, float style_value) {
  namespace ort = tts::ort;
  auto session = ort::Session::create(model);
  if (!session) return state.SkipWithError(session.error().text().c_str());
  auto phonemes = tts::g2p::g2p(text);
  if (!phonemes) return state.SkipWithError(phonemes.error().text().c_str());
  const std::vector<int64_t> tokens = tts::tokenize(*phonemes);
  const std::vector<float> style(256, style_value);
  const std::array<int32_t, 1> speed{1};
  const std::array<int64_t, 2> ids_shape{1, static_cast<int64_t>(tokens.size())};
  const std::array<int64_t, 2> style_shape{1, 256};
  const std::array<int64_t, 1> speed_shape{1};
  auto ids = ort::Tensor::borrow(std::span<const int64_t>(tokens), ids_shape);
  auto st = ort::Tensor::borrow(std::span<const float>(style), style_shape);
  auto sp = ort::Tensor::borrow(std::span<const int32_t>(speed), speed_shape);
  if (!ids || !st || !sp) return state.SkipWithError("tensor");
  const std::array<ort::NamedTensor, 3> in{
      {{"input_ids", &*ids}, {"style", &*st}, {"speed", &*sp}}};
  const std::array<const char* const, 2> out{"waveform", "duration"};
  for (auto _ : state) {
    auto r = session->run(in, out);
    if (!r) return state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r->data());
  }
}

// The speech engine over `model` with the voice "Zf001" (510 rows, every style value
// 0.01), its front end's tables already built by a synthesis of `text`.
inline Result<std::shared_ptr<tts::SpeechEngine>> warm_engine(const std::string& model,
                                                              const std::string& text) {
  auto session = tts::ort::Session::create(model);
  if (!session) return fail(session.error());
  tts::VoicesTable t;
  auto& rows = t["zf_001"].rows;
  rows.resize(510);
  for (auto& row : rows) row.push_back(std::vector<float>(256, 0.01f));
  auto engine = tts::SpeechEngine::from_parts(std::move(*session), std::move(t));
  if (!engine) return engine;
  (void)(*engine)->synth(text, tts::Voice::default_voice());
  return engine;
}

// Takes --model=PATH out of the arguments into `model`, then runs the registered
// benchmarks with the rest.
inline int run_with_model(int argc, char** argv, std::string& model) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--model=", 8) == 0) {
      model = argv[i] + 8;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (model.empty()) {
    std::fprintf(stderr, "usage: %s --model=PATH [benchmark options]\n", argv[0]);
    return 2;
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace quire::bench
