// Timings of the local novel: opening with a cache, reading a 30 KB chapter, wrapping
// a 300 KB chapter. The novel comes from QUIRE_BENCH_NOVEL (generated when unset).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "corpus.h"
#include "novel/local_novel.h"
#include "text/wrap.h"

namespace {

namespace fs = std::filesystem;
using quire::novel::LocalNovel;

// The novel and its cache, shared by the benchmarks that open a file. HOME is pointed into a fresh
// temporary directory before the first opening, so the cache stays apart from the user's own
// files.
struct Setup {
  fs::path dir;
  fs::path file;
  std::size_t big_chapter = 2500;
  Setup() {
    dir = fs::temp_directory_path() / ("quire-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "home");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    // A supplied novel stays where it is, outside dir, so the cleanup does not delete it.
    if (const char* f = std::getenv("QUIRE_BENCH_NOVEL")) {
      file = f;
    } else {
      file = dir / "novel.txt";
      quire::bench::write_gbk_novel(file, 50u << 20, 5000, big_chapter, 30u << 10);
    }
    // The first opening detects and writes the cache file.
    auto novel = LocalNovel::open(file);
    if (!novel || !(*novel)->save_cache()) std::abort();
  }
  ~Setup() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built on first use, so a run filtered to the wrapping benchmarks generates no novel.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_OpenCached(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto novel = LocalNovel::open(s.file);
    // Checked in each iteration, so a full detection cannot pass as a cached opening.
    if (!novel || !(*novel)->opened_from_cache()) state.SkipWithError("no cached opening");
    benchmark::DoNotOptimize(novel);
  }
}
BENCHMARK(BM_OpenCached)->Unit(benchmark::kMillisecond);

void BM_ReadChapter30KB(benchmark::State& state) {
  auto& s = setup();
  // Opening and choosing the chapter stay outside the loop, which times only fetching and joining
  // the content. A supplied novel must accept chapter index 2500 too.
  auto novel = LocalNovel::open(s.file);
  if (!novel || !(*novel)->set_chapter(s.big_chapter)) {
    state.SkipWithError("open failed");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = (*novel)->content().join();
    if (!text) state.SkipWithError("read failed");
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  // Common Chinese characters grow from two bytes in GBK to three in UTF-8, so the generated 30 KB
  // chapter shows up here as roughly 45 KB.
  state.counters["utf8_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadChapter30KB)->Unit(benchmark::kMillisecond);

void BM_Wrap300KB(benchmark::State& state) {
  const std::string text = quire::bench::chinese_text(300u << 10);
  std::size_t lines = 0;
  for (auto _ : state) {
    auto wrapped = quire::text::wrap_lines(text, 80);
    lines = wrapped.size();
    benchmark::DoNotOptimize(wrapped);
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_Wrap300KB)->Unit(benchmark::kMillisecond);

// Uses the same default seed and width as BM_Wrap300KB, so the two timings compare counting lines
// with producing them on identical text.
void BM_WrappedLineCount300KB(benchmark::State& state) {
  const std::string text = quire::bench::chinese_text(300u << 10);
  for (auto _ : state) benchmark::DoNotOptimize(quire::text::wrapped_line_count(text, 80));
}
BENCHMARK(BM_WrappedLineCount300KB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
