// Read-aloud in the content reader at 200x60: a frame of a 300 KB chapter whose spoken
// segment, near its end, is on screen in the success colour; and from the key p to the
// first sample of the first clip leaving a device pulled at real pace, with the speech
// engine over a tiny model, beside a bare run of that model on the first segment.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "../local_novel/corpus.h"
#include "kit/ui/loop.h"
#include "model_main.h"
#include "paced_device.h"
#include "pages/reading/content_reader.h"
#include "pages/reading/read_aloud.h"
#include "theme/theme.h"
#include "tts/chapter.h"
#include "tts/config.h"
#include "tts/engine_state.h"
#include "tts/ort/ort.h"
#include "tts/synthesizer.h"

namespace {

using namespace quire;
constexpr int kWidth = 200, kHeight = 60;

std::string g_model;
const std::string kFirst = "他走进院子，看见一棵老树。";
const std::string kChapter =
    kFirst + "\n树下坐着一个老人，正在慢慢地喝茶。老人抬起头来，笑着说：你终于来了。\n";

struct Rig {
  Rig() : buffer(kit::draw::Rect{0, 0, kWidth, kHeight}) {}
  kit::ui::Loop loop;
  theme::ThemeConfig theme = theme::ThemeConfig::default_theme();
  tts::TTSConfig config;
  tts::EngineState engine;
  tts::ModelFiles files{"/nonexistent", "http://127.0.0.1:1/"};
  pages::ReadAloudState read_aloud{config, engine, files};
  kit::ui::Focus focus;
  std::optional<cache::History> history;
  std::optional<book_source::BookSourceCache> book_sources;
  kit::ui::Router router{"/"};
  pages::AppState ctx{{loop, theme, focus}, router, history, book_sources, &read_aloud};
  kit::draw::Buffer buffer;
};

void BM_HighlightFrame(benchmark::State& state) {
  static const std::string text = bench::chinese_text(300u << 10);
  Rig rig;
  pages::ReaderPosition position;
  position.restore(1.0);
  pages::ContentReader reader(rig.ctx, &position);
  pages::ReadAloud read_aloud(rig.ctx, nullptr);
  auto content = std::make_shared<const std::string>(text);
  auto& p = reader.props();
  p.content = content;
  p.focused = true;
  read_aloud.show_chapter(content);
  kit::ui::Loop::draw(reader, rig.buffer);
  // The second-last segment of the chapter: on the last screen.
  const auto segments = tts::split_text(text);
  read_aloud.show_segment(segments[segments.size() - 2]);
  p.highlight = read_aloud.highlight();
  for (auto _ : state) {
    kit::ui::Loop::draw(reader, rig.buffer);
    benchmark::DoNotOptimize(rig.buffer.cells().data());
  }
  if (reader.wraps() != 1) state.SkipWithError("a frame wrapped the chapter again");
  if (!read_aloud.highlight()) return state.SkipWithError("the segment was not found");
  // The highlight must be on screen, or the frame measured is not the one asked for.
  const auto success = rig.theme.colors.success_color;
  bool lit = false;
  for (const auto& cell : rig.buffer.cells()) lit |= cell.fg == success && cell.symbol() != " ";
  if (!lit) state.SkipWithError("the highlighted segment is not on screen");
}
BENCHMARK(BM_HighlightFrame)->Unit(benchmark::kMicrosecond);

void BM_ModelRun(benchmark::State& state) {
  bench::bare_model_run(state, g_model, kFirst, 0.01f);
}
BENCHMARK(BM_ModelRun)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_PToFirstSample(benchmark::State& state) {
  auto engine = bench::warm_engine(g_model, kFirst);
  if (!engine) return state.SkipWithError(engine.error().text().c_str());
  auto out = tts::audio::AudioOutput::open_manual(bench::kDevice);
  bench::PacedDevice device(out);
  Rig rig;
  rig.engine.set_loaded({*engine, tts::synth_with<tts::Voice>(*engine), out});
  for (auto _ : state) {
    pages::ContentReader reader(rig.ctx);
    pages::ReadAloud read_aloud(rig.ctx, nullptr);
    auto content = std::make_shared<const std::string>(kChapter);
    auto& p = reader.props();
    p.content = content;
    p.focused = true;
    read_aloud.show_chapter(content);
    kit::ui::Loop::draw(reader, rig.buffer);
    device.arm();
    const auto t0 = bench::Clock::now();
    read_aloud.toggle();  // what p does
    const auto t1 = device.wait_heard();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (!read_aloud.playing()) return state.SkipWithError("p did not start reading");
  }
}
BENCHMARK(BM_PToFirstSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  return quire::bench::run_with_model(argc, argv, g_model);
}
