// Drawing and diffing a full 200x60 frame of mixed CJK text, and the bytes a one-line
// scroll of the reading view writes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kit/draw/paragraph.h"
#include "kit/term/frame_writer.h"

namespace {

using namespace quire::kit;
using draw::Color;
using draw::Line;
using draw::Modifier;
using draw::Named;
using draw::Span;
using draw::Style;

constexpr int kWidth = 200, kHeight = 60;

// A chapter of mixed Chinese and Latin text, one paragraph per line, with a styled
// sentence in every paragraph.
std::vector<Line> chapter(int variant) {
  const std::vector<std::string> sentences = {
      "夜色渐深，城外的官道上只剩下零星的马蹄声。",
      "He looked up at the sky and whispered a name nobody remembered.",
      "少年握紧了手中的剑，剑身上刻着“青锋”二字，隐隐有光。",
      "风从山谷里吹来，带着潮湿的泥土味和远处炊烟的气息。",
      "“你终于来了。”老人放下茶盏，目光落在门口那道修长的身影上。",
      "第三声钟响之后，整座书院都安静了下来 (the bell rang thrice)。",
  };
  std::vector<Line> lines;
  for (int p = 0; p < 80; ++p) {
    std::vector<Span> spans;
    spans.emplace_back("　　");
    for (int s = 0; s < 4; ++s) {
      const std::string& text = sentences[(p * 3 + s + variant) % sentences.size()];
      Style style = s == (p + variant) % 4
                        ? Style{}.with_fg(Color::rgb(255, 200, 80)).add(Modifier::BOLD)
                        : Style{}.with_fg(Named::Gray);
      spans.emplace_back(text, style);
    }
    lines.emplace_back(std::move(spans));
  }
  return lines;
}

draw::Block frame_block() {
  return draw::Block::bordered()
      .border_style(Style{}.add(Modifier::DIM))
      .title_style(Style{}.with_fg(Named::LightBlue).remove(Modifier::DIM))
      .title(Line("第一章 山雨欲来"))
      .title_bottom(Line("共 80 段"), draw::Alignment::Right);
}

// The chapter wrapped to the inside of the frame, as a reading view keeps it (it needs
// every line anyway, to know how far the reader is).
std::vector<Line> wrapped(const std::vector<Line>& text) {
  std::vector<Line> out;
  for (const auto& l : text) {
    for (auto& w : draw::wrap_line(l, kWidth - 2)) out.push_back(std::move(w));
  }
  return out;
}

// The reading view: a frame with the chapter title and the progress, the visible lines
// inside.
void draw_frame(draw::Buffer& buf, const std::vector<Line>& lines, int scroll) {
  buf.reset();
  const auto first = lines.begin() + std::min<std::size_t>(scroll, lines.size());
  const auto last = first + std::min<std::ptrdiff_t>(kHeight - 2, lines.end() - first);
  draw::Paragraph(std::vector<Line>(first, last)).block(frame_block()).render(buf.area(), buf);
}

// The same frame, wrapping the whole text while drawing.
void draw_frame_wrapping(draw::Buffer& buf, const std::vector<Line>& text, int scroll) {
  buf.reset();
  draw::Paragraph(text).wrap().scroll(scroll).block(frame_block()).render(buf.area(), buf);
}

void BM_FrameFull200x60(benchmark::State& state) {
  const std::vector<Line> a = wrapped(chapter(0)), b = wrapped(chapter(1));
  draw::Buffer buf(draw::Rect{0, 0, kWidth, kHeight});
  term::FrameWriter writer(term::ColorMode::TrueColor);
  draw_frame(buf, a, 0);
  writer.diff(buf);
  bool flip = false;
  std::size_t bytes = 0;
  for (auto _ : state) {
    flip = !flip;
    draw_frame(buf, flip ? b : a, 0);  // every cell differs from the last frame
    std::string out = writer.diff(buf);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FrameFull200x60)->Unit(benchmark::kMicrosecond);

// For comparison: wrapping the paragraphs again in every frame.
void BM_FrameFull200x60Wrapping(benchmark::State& state) {
  const std::vector<Line> a = chapter(0), b = chapter(1);
  draw::Buffer buf(draw::Rect{0, 0, kWidth, kHeight});
  term::FrameWriter writer(term::ColorMode::TrueColor);
  draw_frame_wrapping(buf, a, 0);
  writer.diff(buf);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    draw_frame_wrapping(buf, flip ? b : a, 0);
    std::string out = writer.diff(buf);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FrameFull200x60Wrapping)->Unit(benchmark::kMicrosecond);

void BM_ScrollOneLine(benchmark::State& state) {
  const std::vector<Line> text = wrapped(chapter(0));
  draw::Buffer buf(draw::Rect{0, 0, kWidth, kHeight});
  term::FrameWriter writer(term::ColorMode::TrueColor);
  std::size_t bytes = 0;
  int scroll = 0;
  draw_frame(buf, text, scroll);
  writer.diff(buf);
  for (auto _ : state) {
    scroll = (scroll + 1) % 20;
    draw_frame(buf, text, scroll);
    std::string out = writer.diff(buf);
    if (scroll != 0) bytes = std::max(bytes, out.size());  // 0 after 19 is a long jump
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScrollOneLine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
