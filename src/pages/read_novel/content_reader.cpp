#include "pages/read_novel/content_reader.h"

#include <fmt/format.h>

#include "cache/history.h"
#include "kit/draw/block.h"
#include "pages/read_novel/display_text.h"
#include "text/scroll.h"
#include "text/wrap.h"
#include "theme/theme.h"

namespace quire::pages {

namespace draw = kit::draw;
using kit::ui::Key;
using kit::ui::KeyCode;

namespace {

std::string clock_now() {
  return cache::DateTime::now().format("%H:%M");
}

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

}  // namespace

ContentReader::ContentReader(kit::ui::Context& ctx)
    : ctx_(ctx), clock_(clock_now()), scope_(ctx.loop()) {
  scope_.set_interval(std::chrono::seconds(1), [this] { clock_ = clock_now(); });
}

void ContentReader::wrap_for(int width) {
  if (wrapped_ == props_.content && wrapped_width_ == width) return;
  wrapped_ = props_.content;
  wrapped_width_ = width;
  lines_ = wrapped_ ? text::wrap_lines(screen_safe(*wrapped_), width) : std::vector<std::string>{};
  ++wraps_;
}

void ContentReader::render(kit::ui::Frame& frame, draw::Rect area) {
  const auto& style = ctx_.get<theme::ThemeConfig>().novel;
  showing_ = !props_.loading && props_.content;
  if (showing_) {
    wrap_for(text::inner_width(area.width));
    max_ = text::max_scroll(lines_.size(), area.height);
  } else {
    max_ = 0;
  }
  const double percent = props_.line_percent ? *props_.line_percent : 0.0;
  if (!scroll_of_ || scroll_of_->first != max_ || scroll_of_->second != percent) {
    scroll_of_.emplace(max_, percent);
    scroll_ = text::scroll_from_percent(percent, max_);
  }

  draw::Block block = draw::Block::bordered().border_style(style.border);
  block.title(draw::Line(screen_safe(props_.chapter_title), style.chapter));
  block.title_bottom(draw::Line(fmt::format("{}/{} 行", scroll_, max_), style.page));
  block.title_bottom(
      draw::Line(fmt::format("{:.2f}% {}", props_.progress_percent, clock_), style.progress),
      draw::Alignment::Right);
  const draw::Rect inner = draw::render_framed(area, frame.buffer(), {}, block);
  if (inner.empty()) return;
  auto& buf = frame.buffer();
  buf.set_style(inner, style.content);
  if (!showing_) {
    if (props_.loading) buf.set_string(inner.x, inner.y, kLoading, style.content, inner.width);
    return;
  }
  for (int row = 0; row < inner.height; ++row) {
    const std::size_t i = scroll_ + static_cast<std::size_t>(row);
    if (i >= lines_.size()) break;
    buf.set_string(inner.x, inner.y + row, lines_[i], style.content, inner.width);
  }
}

bool ContentReader::on_key(const Key& key) {
  if (!props_.focused) return false;
  const auto k = scroll_key_of(key);
  if (!k) return false;
  if (!showing_ && *k != text::ScrollKey::Left && *k != text::ScrollKey::Right) return true;
  const text::ScrollMove move = text::scroll_key(*k, scroll_, max_);
  if (move.line_percent && props_.line_percent) *props_.line_percent = *move.line_percent;
  switch (move.chapter) {
    case text::ChapterRequest::None:
      break;
    case text::ChapterRequest::Previous:
      if (props_.previous_chapter) props_.previous_chapter(false);
      break;
    case text::ChapterRequest::PreviousFromScroll:
      if (props_.previous_chapter) props_.previous_chapter(true);
      break;
    case text::ChapterRequest::Next:
      if (props_.next_chapter) props_.next_chapter();
      break;
  }
  return true;
}

}  // namespace quire::pages
