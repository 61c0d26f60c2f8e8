/*
 * Times g2p on one fixed sentence and the segmenter's cut on a text read from disk, named by
 * G2P_CORPUS or else corpus.txt in the working directory.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tts/g2p/g2p.h"
#include "tts/g2p/segmenter.h"

namespace {

// A typical sentence of about 200 bytes.
const char* kSentence =
    "清晨的阳光透过薄雾洒在小镇的石板路上，老李推着一辆旧自行车走过桥头，"
    "车筐里装满了集市买来的青菜和鸡蛋。他一边哼着小曲，一边跟邻居打招呼。";

// The untimed first call builds the tables, so the loop measures warm calls.
void BM_G2p200(benchmark::State& state) {
  (void)quire::tts::g2p::g2p(kSentence);
  for (auto _ : state) benchmark::DoNotOptimize(quire::tts::g2p::g2p(kSentence));
  state.counters["bytes"] = static_cast<double>(std::string_view(kSentence).size());
}
BENCHMARK(BM_G2p200)->Unit(benchmark::kMicrosecond);

std::string corpus() {
  const char* path = std::getenv("G2P_CORPUS");
  std::ifstream f(path ? path : "corpus.txt");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void BM_Cut(benchmark::State& state) {
  // Static, so repeated calls of the benchmark read the file once.
  static const std::string text = corpus();
  const auto& seg = quire::tts::g2p::Segmenter::instance();
  for (auto _ : state) benchmark::DoNotOptimize(seg.cut(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Cut)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
