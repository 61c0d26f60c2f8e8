/*
 * Draws a chapter's text wrapped and scrolled inside a frame, and turns keys into scroll moves or
 * chapter requests. Layout wraps the text and hands the position its new maximum; render only
 * reads the results, so layout has to run first. The position stores a percent as its anchor and
 * derives the line from it. Highlighted byte ranges are mapped onto the wrapped lines through the
 * start offset kept for each line.
 */
#include "pages/reading/content_reader.h"

#include <algorithm>
#include <cstdint>
#include <stop_token>

#include <fmt/format.h>

#include "cache/history.h"
#include "kit/draw/block.h"
#include "text/wrap.h"
#include "theme/theme.h"

namespace quire::pages {

namespace draw = kit::draw;
using kit::draw::Style;
using kit::ui::Key;
using kit::ui::KeyCode;

namespace {

std::string clock_now() {
  return cache::DateTime::now().format("%H:%M");
}

}  // namespace

std::optional<text::ScrollKey> scroll_key_of(const Key& key) {
  switch (key.code) {
    case KeyCode::Up:
      return text::ScrollKey::Up;
    case KeyCode::Down:
      return text::ScrollKey::Down;
    case KeyCode::Left:
      return text::ScrollKey::Left;
    case KeyCode::Right:
      return text::ScrollKey::Right;
    case KeyCode::PageUp:
      return text::ScrollKey::PageUp;
    case KeyCode::PageDown:
      return text::ScrollKey::PageDown;
    case KeyCode::Home:
      return text::ScrollKey::Home;
    case KeyCode::End:
      return text::ScrollKey::End;
    default:
      break;
  }
  if (key.is('k')) return text::ScrollKey::Up;
  if (key.is('j')) return text::ScrollKey::Down;
  if (key.is('h')) return text::ScrollKey::Left;
  if (key.is('l')) return text::ScrollKey::Right;
  return std::nullopt;
}

namespace {

// Wraps `text` as text::wrap_lines does, paragraph by paragraph, noting where each line
// starts in `text`.
void wrap_with_offsets(std::string_view text, int width, std::vector<std::string>& lines,
                       std::vector<std::size_t>& starts) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    // Drops the carriage return from the line, yet offsets still count it: "ab\r\ncd" gives starts
    // 0 and 4.
    if (end > start && text[end - 1] == '\r') --end;
    const std::string_view p = text.substr(start, end - start);
    // Blank paragraphs get their own entry, keeping lines and starts the same length.
    if (p.empty()) {
      lines.emplace_back();
      starts.push_back(start);
    } else {
      std::size_t pos = 0;
      for (auto& line : text::wrap_lines(p, width)) {
        // A line starts where the last one ended, after the spaces dropped at the break.
        std::size_t at = line.empty() ? pos : p.find(line, pos);
        // If the wrapped line is not found verbatim in the paragraph, the end of the previous line
        // serves as its start.
        if (at == std::string_view::npos) at = pos;
        starts.push_back(start + at);
        pos = at + line.size();
        lines.push_back(std::move(line));
      }
    }
    if (nl == std::string_view::npos) break;
    // After a final newline this equals the text size and the loop ends, so "a\n" gives one line,
    // not two.
    start = nl + 1;
  }
}

}  // namespace

// Leaves max_ as it is; layout sets that.
void ReaderPosition::reset() {
  line_ = 0;
  anchor_ = 0;
}

// May be called before the text is laid out: the anchor is kept, and set_max works out the line
// once the maximum is known.
void ReaderPosition::restore(double percent) {
  anchor_ = percent;
  line_ = text::scroll_from_percent(anchor_, max_);
}

void ReaderPosition::set_max(std::size_t max) {
  if (max == max_) return;
  max_ = max;
  // Derived from the anchor, not from the old line, so a place halfway down stays about halfway
  // when a narrower width raises the maximum from 100 to 200.
  line_ = text::scroll_from_percent(anchor_, max_);
}

text::ChapterRequest ReaderPosition::scroll(text::ScrollKey key) {
  const text::ScrollMove move = text::scroll_key(key, line_, max_);
  if (move.line_percent) {
    anchor_ = *move.line_percent;
    // Worked out from the new anchor, so a later set_max starts from the same place.
    line_ = text::scroll_from_percent(anchor_, max_);
  }
  return move.chapter;
}

// With a null position the reader uses its own; a position passed in is not owned and must outlive
// the reader.
ContentReader::ContentReader(components::Context& ctx, ReaderPosition* position)
    : ctx_(ctx),
      position_(position ? position : &own_position_),
      clock_(clock_now()),
      scope_(ctx.loop) {
  scope_.set_interval(std::chrono::seconds(1), [this] { clock_ = clock_now(); });
}

void ContentReader::wrap_for(int width) {
  // Compares the content pointer, not the text, so new text needs a new string; editing in place
  // would leave the old wrap on screen.
  if (wrapped_ == props_.content && wrapped_width_ == width) return;
  wrapped_ = props_.content;
  wrapped_width_ = width;
  lines_.clear();
  line_starts_.clear();
  if (wrapped_) wrap_with_offsets(*wrapped_, width, lines_, line_starts_);
  ++wraps_;
}

void ContentReader::draw_line(draw::Buffer& buf, int x, int y, int width, std::size_t i) const {
  const auto& theme = ctx_.theme;
  const std::string& line = lines_[i];
  const Style& base = theme.novel.content;
  std::size_t from = 0, to = 0;
  const auto& highlight = props_.highlight;
  if (highlight && i < line_starts_.size()) {
    const std::size_t start = line_starts_[i], end = start + line.size();
    // Clamping cuts the range to this line: for bytes 10 to 20, a highlight of 5 to 14 gives from
    // 0 and to 4. A range wholly outside gives equal ends and the plain path below.
    from = std::clamp(highlight->first, start, end) - start;
    to = std::clamp(highlight->second, start, end) - start;
  }
  if (from >= to) {
    buf.set_string(x, y, line, base, width);
    return;
  }
  const int right = x + width;
  const Style spoken = Style{}.with_fg(theme.colors.success_color);
  // Each call returns the column where the next piece starts, and right - x is the width still
  // free.
  x = buf.set_string(x, y, std::string_view(line).substr(0, from), base, right - x);
  x = buf.set_string(x, y, std::string_view(line).substr(from, to - from), spoken, right - x);
  buf.set_string(x, y, std::string_view(line).substr(to), base, right - x);
}

void ContentReader::layout(draw::Rect area) {
  // Kept for render and on_key, which both act on what was last laid out.
  showing_ = !props_.loading && props_.content;
  if (showing_) {
    wrap_for(text::inner_width(area.width));
    position_->set_max(text::max_scroll(lines_.size(), area.height));
  } else {
    // The anchor survives a maximum of 0, so the place returns with the text unless it is reset or
    // restored meanwhile.
    position_->set_max(0);
  }
}

void ContentReader::render(kit::ui::Frame& frame, draw::Rect area) const {
  const auto& style = ctx_.theme.novel;
  const std::size_t scroll = position_->line();
  draw::Block block = draw::Block::bordered().border_style(style.border);
  block.title(draw::Line(props_.chapter_title, style.chapter));
  block.title(draw::Line(props_.status, style.page), draw::Alignment::Right);
  // Shows the first visible line, counted from 0, against the largest scroll, not the number of
  // wrapped lines.
  block.title_bottom(
      draw::Line(fmt::format("{}/{} 行", scroll, position_->max_line()), style.page));
  block.title_bottom(
      draw::Line(fmt::format("{:.2f}% {}", props_.progress_percent, clock_), style.progress),
      draw::Alignment::Right);
  const draw::Rect inner = draw::render_framed(area, frame.buffer(), {}, block);
  if (inner.empty()) return;
  auto& buf = frame.buffer();
  buf.set_style(inner, style.content);
  if (!showing_) {
    // With neither loading nor content the frame stays blank.
    if (props_.loading) buf.set_string(inner.x, inner.y, kLoading, style.content, inner.width);
    return;
  }
  for (int row = 0; row < inner.height; ++row) {
    const std::size_t i = scroll + static_cast<std::size_t>(row);
    if (i >= lines_.size()) break;
    draw_line(buf, inner.x, inner.y + row, inner.width, i);
  }
}

bool ContentReader::on_key(const Key& key) {
  if (!props_.focused) return false;
  const auto k = scroll_key_of(key);
  if (!k) return false;
  // Without text the other scroll keys are consumed here, before they can overwrite the anchor;
  // Left and Right still go on to change chapter.
  if (!showing_ && *k != text::ScrollKey::Left && *k != text::ScrollKey::Right) return true;
  // The position has already moved when a request comes back; the callbacks are optional.
  switch (position_->scroll(*k)) {
    case text::ChapterRequest::None:
      break;
    case text::ChapterRequest::Previous:
      if (props_.previous_chapter) props_.previous_chapter();
      break;
    case text::ChapterRequest::Next:
      if (props_.next_chapter) props_.next_chapter();
      break;
  }
  return true;
}

}  // namespace quire::pages
