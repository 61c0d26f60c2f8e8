// The reading view at 200x60 on a 300 KB chapter: one key that scrolls a line, from the
// key to the frame's bytes; the first frame of a newly opened chapter (its wrap
// included); and submitting a chapter filter over 5,000 titles, with the frame after it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "../local_novel/corpus.h"
#include "kit/term/frame_writer.h"
#include "kit/ui/loop.h"
#include "pages/reading/chapter_selector.h"
#include "pages/reading/content_reader.h"
#include "theme/theme.h"

namespace {

using namespace quire;
constexpr int kWidth = 200, kHeight = 60;

struct Rig {
  Rig() : buffer(kit::draw::Rect{0, 0, kWidth, kHeight}) {}
  // Draws `root` and returns the bytes that bring the terminal up to date.
  std::string frame(kit::ui::Component& root) {
    kit::ui::Loop::draw(root, buffer);
    return writer.diff(buffer);
  }
  kit::ui::Loop loop;
  theme::ThemeConfig theme = theme::ThemeConfig::default_theme();
  kit::ui::Focus focus;
  components::Context ctx{loop, theme, focus};
  kit::draw::Buffer buffer;
  kit::term::FrameWriter writer{kit::term::ColorMode::TrueColor};
};

const std::string& chapter() {
  static const std::string text = bench::chinese_text(300u << 10);
  return text;
}

void BM_ScrollKey(benchmark::State& state) {
  Rig rig;
  pages::ReaderPosition position;
  position.restore(0.5);
  pages::ContentReader reader(rig.ctx, &position);
  auto& p = reader.props();
  p.content = std::make_shared<const std::string>(chapter());
  p.focused = true;
  rig.frame(reader);
  bool down = true;
  std::size_t bytes = 0;
  for (auto _ : state) {
    reader.on_key(kit::ui::Key::named(down ? kit::ui::KeyCode::Down : kit::ui::KeyCode::Up));
    std::string out = rig.frame(reader);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
    down = !down;
  }
  if (reader.wraps() != 1) state.SkipWithError("scrolling wrapped the chapter again");
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScrollKey)->Unit(benchmark::kMicrosecond);

void BM_FirstFrame(benchmark::State& state) {
  Rig rig;
  pages::ContentReader reader(rig.ctx);
  for (auto _ : state) {
    state.PauseTiming();
    auto text = std::make_shared<const std::string>(chapter());  // a chapter just read
    rig.writer.invalidate();
    state.ResumeTiming();
    reader.props().content = std::move(text);
    std::string out = rig.frame(reader);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

void BM_ChapterFilter5000(benchmark::State& state) {
  const char* numbers[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  std::vector<novel::ChapterTitle> titles;
  for (std::size_t i = 0; i < 5000; ++i) {
    std::string n;
    for (char c : std::to_string(i + 1)) n += numbers[c - '0'];
    titles.push_back({"第" + n + "章 风起云涌之时", i});
  }
  Rig rig;
  pages::ChapterSelector selector(rig.ctx, titles, 2500, [](std::size_t) {});
  rig.frame(selector);
  bool on = true;
  for (auto _ : state) {
    selector.apply_filter(on ? "十" : "");  // what Enter in the search box does
    std::string out = rig.frame(selector);
    benchmark::DoNotOptimize(out.data());
    on = !on;
  }
}
BENCHMARK(BM_ChapterFilter5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
