/*
 * Draws a chapter as wrapped, scrollable text and reads it aloud in step with the view. Each frame
 * first brings playback in line with the content, engine and voice, then rewraps if needed,
 * derives the first visible line from the page's line percent and draws the visible lines. Keys
 * write the line percent back or ask the page for another chapter through its callbacks. Playback
 * events arrive one at a time through the scope and move the highlight, which is a byte range in
 * the original content. Since lines are cut from the screen-safe copy, drawing maps that range
 * across.
 */
#include "pages/read_novel/content_reader.h"

#include <algorithm>
#include <cstdint>
#include <stop_token>

#include <fmt/format.h>

#include "cache/history.h"
#include "kit/draw/block.h"
#include "pages/read_novel/display_text.h"
#include "text/scroll.h"
#include "text/wrap.h"
#include "theme/theme.h"
#include "tts/config.h"
#include "tts/engine_state.h"

namespace quire::pages {

namespace draw = kit::draw;
using kit::draw::Style;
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

// Wraps `text` as text::wrap_lines does, paragraph by paragraph, noting where each line
// starts in `text`.
void wrap_with_offsets(std::string_view text, int width, std::vector<std::string>& lines,
                       std::vector<std::size_t>& starts) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    // A line ending of "\r\n" is cut to its text, while start still moves on from the '\n', so the
    // offsets stay true to the whole text.
    if (end > start && text[end - 1] == '\r') --end;
    const std::string_view p = text.substr(start, end - start);
    // An empty paragraph still takes one line. A newline at the very end adds none, because start
    // then equals the text's size and the loop ends.
    if (p.empty()) {
      lines.emplace_back();
      starts.push_back(start);
    } else {
      // Offsets are found by searching forward from the end of the previous line. If "ab cd" wraps
      // to "ab" and "cd", the first is at 0 and leaves pos at 2, and the search from 2 finds the
      // second at 3, past the dropped space.
      std::size_t pos = 0;
      for (auto& line : text::wrap_lines(p, width)) {
        // A line starts where the last one ended, after the spaces dropped at the break.
        std::size_t at = line.empty() ? pos : p.find(line, pos);
        if (at == std::string_view::npos) at = pos;
        starts.push_back(start + at);
        pos = at + line.size();
        lines.push_back(std::move(line));
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// U+061C, the one bidirectional control whose replacement takes a byte more.
constexpr std::string_view kArabicLetterMark = "\xD8\x9C";

}  // namespace

ContentReader::ContentReader(kit::ui::Context& ctx)
    : ctx_(ctx), clock_(clock_now()), scope_(ctx.loop()) {
  // The scope is the last member declared, so it is destroyed first, while the fields its
  // callbacks use still exist.
  scope_.set_interval(std::chrono::seconds(1), [this] { clock_ = clock_now(); });
}

void ContentReader::wrap_for(int width) {
  // Content is compared by pointer, not by text. Holding wrapped_ keeps the old string alive, so a
  // new string cannot turn up at the same address and be taken for it.
  if (wrapped_ == props_.content && wrapped_width_ == width) return;
  wrapped_ = props_.content;
  wrapped_width_ = width;
  lines_.clear();
  line_starts_.clear();
  widened_.clear();
  if (wrapped_) {
    wrap_with_offsets(screen_safe(*wrapped_), width, lines_, line_starts_);
    // Offsets are taken in the original content. This mark grows from two bytes to the three of
    // U+FFFD; the other replaced characters have three bytes already and shift nothing.
    for (auto at = wrapped_->find(kArabicLetterMark); at != std::string::npos;
         at = wrapped_->find(kArabicLetterMark, at + kArabicLetterMark.size())) {
      widened_.push_back(at);
    }
  }
  ++wraps_;
}

std::string ContentReader::status() const {
  const auto* config = ctx_.find<tts::TTSConfig>();
  if (!playing_ || !config) return "按 p 播放/暂停";
  return fmt::format("播放中: 播放速度{} / 音量{}", tts::shortest(config->speed),
                     tts::shortest(config->volume));
}

void ContentReader::show_segment(tts::SpeechSegment segment) {
  highlight_.reset();
  if (props_.content && !segment.text.empty()) {
    // The search begins at the segment's own start, so an earlier passage with the same words is
    // not marked. If the text is not found there is no highlight, but the segment still counts as
    // the one being read.
    const std::size_t at = props_.content->find(segment.text, segment.start);
    if (at != std::string::npos) highlight_.emplace(at, at + segment.text.size());
  }
  now_reading_ = std::move(segment);
}

void ContentReader::stop_playback() {
  sink_ = tts::audio::Sink();
  speech_.reset();
  listen_stop_.request_stop();
  // Stopping the token ends a pending wait; the new run number also discards a result that was
  // already on its way to the loop.
  ++run_;
  playing_ = false;
  now_reading_.reset();
  highlight_.reset();
  finished_ = false;
}

void ContentReader::start_playback(bool fresh) {
  const auto* engine = ctx_.find<tts::EngineState>();
  const auto* config = ctx_.find<tts::TTSConfig>();
  const tts::LoadedEngine* loaded = engine ? engine->loaded() : nullptr;
  if (!loaded || !config || !props_.content) return;
  // A voice change comes here with fresh false and keeps the speech, so reading goes on from its
  // current segment instead of the chapter's start.
  if (fresh || !speech_)
    speech_ = std::make_unique<tts::ChapterSpeech>(loaded->synth, *props_.content);
  auto playback = speech_->start(std::string(config->voice.id()));
  // The old listener is stopped before its source is replaced, since afterwards nothing here could
  // reach it. The raised run number then makes its late events count for nothing.
  listen_stop_.request_stop();
  listen_stop_ = std::stop_source();
  listen(std::make_shared<tts::Receiver<tts::PlaybackEvent>>(std::move(playback.events)), ++run_);
  tts::audio::Sink sink = loaded->output->new_sink();
  sink.set_speed(config->speed);
  sink.set_volume(config->volume);
  sink.append(std::move(playback.output));
  sink_ = std::move(sink);  // an earlier sink stops here
  playing_ = true;
  seen_voice_ = config->voice;
}

void ContentReader::listen(std::shared_ptr<tts::Receiver<tts::PlaybackEvent>> events,
                           std::uint64_t run) {
  scope_.spawn(
      [events, own = listen_stop_.get_token()](std::stop_token scope_stop) {
        // recv takes a single token, so the scope's stop and this run's own stop are joined into
        // one source that either can trigger.
        std::stop_source either;
        std::stop_callback on_scope(scope_stop, [&] { either.request_stop(); });
        std::stop_callback on_own(own, [&] { either.request_stop(); });
        return events->recv(either.get_token());
      },
      [this, events, run](const Result<std::optional<tts::PlaybackEvent>>& r) {
        if (run != run_ || !r || !*r) return;  // a later run, or the channel closed
        const tts::PlaybackEvent& e = **r;
        if (e.kind == tts::PlaybackEvent::Kind::Finished) {
          finished_ = true;
        } else if (speech_ && e.index < speech_->segments().size()) {
          show_segment(speech_->segments()[e.index]);
        }
        // Each wait delivers one event, so the next wait is started here with the same run number.
        // The early return above is what ends the chain.
        listen(events, run);
      });
}

void ContentReader::follow_read_aloud() {
  const auto* engine = ctx_.find<tts::EngineState>();
  const auto* config = ctx_.find<tts::TTSConfig>();
  if (!engine || !config) return;
  const bool loaded = engine->loaded() != nullptr;
  const bool new_content = props_.content != seen_content_;
  if (new_content) {
    seen_content_ = props_.content;
    stop_playback();
  }
  // Auto play is considered only on the frame where the content or the engine's loaded state
  // changes, not on each draw.
  if (new_content || loaded != seen_loaded_) {
    seen_loaded_ = loaded;
    if (loaded && config->auto_play && !speech_ && props_.content && !props_.loading)
      start_playback(true);
  }
  // The first voice seen is only noted, so that it does not count as a change.
  if (!seen_voice_) seen_voice_ = config->voice;
  if (config->voice != *seen_voice_) {
    seen_voice_ = config->voice;
    if (loaded && speech_) start_playback(false);  // on from the segment being heard
  }
  if (finished_ && config->auto_play) {
    // Cleared before posting, so that further frames do not ask for another chapter. With auto
    // play off the flag stays set, and turning auto play on later moves on at the next draw.
    finished_ = false;
    // After this frame: the page moves on as for any next-chapter request.
    scope_.post([this] {
      if (props_.next_chapter) props_.next_chapter();
    });
  }
}

void ContentReader::draw_line(draw::Buffer& buf, int x, int y, int width, std::size_t i) const {
  const auto& theme = ctx_.get<theme::ThemeConfig>();
  const std::string& line = lines_[i];
  const Style& base = theme.novel.content;
  std::size_t from = 0, to = 0;
  if (highlight_ && i < line_starts_.size()) {
    // The highlight's range in the screen-safe text the lines come from.
    auto safe = [&](std::size_t o) {
      // Each widened mark before the offset adds one byte. With marks at 4 and 20, offset 10
      // becomes 11 and offset 30 becomes 32.
      return o + static_cast<std::size_t>(std::lower_bound(widened_.begin(), widened_.end(), o) -
                                          widened_.begin());
    };
    const std::size_t start = line_starts_[i], end = start + line.size();
    // Clamping cuts the highlight to this line. For a line covering bytes 10 to 16 and a highlight
    // of 13 to 30, from is 3 and to is 6. A highlight wholly outside the line clamps to one edge
    // twice, which leaves from equal to to.
    from = std::clamp(safe(highlight_->first), start, end) - start;
    to = std::clamp(safe(highlight_->second), start, end) - start;
  }
  if (from >= to) {
    buf.set_string(x, y, line, base, width);
    return;
  }
  const int right = x + width;
  const Style spoken = Style{}.with_fg(theme.colors.success_color);
  // set_string returns the column after what it drew, so each piece starts where the last ended
  // and gets only the width that remains.
  x = buf.set_string(x, y, std::string_view(line).substr(0, from), base, right - x);
  x = buf.set_string(x, y, std::string_view(line).substr(from, to - from), spoken, right - x);
  buf.set_string(x, y, std::string_view(line).substr(to), base, right - x);
}

void ContentReader::render(kit::ui::Frame& frame, draw::Rect area) {
  const auto& style = ctx_.get<theme::ThemeConfig>().novel;
  // This runs before anything is drawn, so new content has already dropped the old highlight,
  // whose offsets belong to the earlier text.
  follow_read_aloud();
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
  block.title(draw::Line(status(), style.page), draw::Alignment::Right);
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
    draw_line(buf, inner.x, inner.y + row, inner.width, i);
  }
}

bool ContentReader::on_key(const Key& key) {
  if (!props_.focused) return false;
  if (key.is('p')) {
    // Without a sink there is nothing to resume, so p starts a new reading, and only if the last
    // frame showed the text.
    if (!sink_.valid()) {
      if (showing_) start_playback(true);
    } else if (playing_) {
      sink_.pause();
      playing_ = false;
    } else {
      sink_.play();
      playing_ = true;
    }
    return true;
  }
  if (key.is('+') || key.is('-')) {
    if (auto* config = ctx_.find<tts::TTSConfig>()) config->step_volume(key.is('+'));
    return true;
  }
  const auto k = scroll_key_of(key);
  if (!k) return false;
  if (!showing_ && *k != text::ScrollKey::Left && *k != text::ScrollKey::Right) return true;
  const text::ScrollMove move = text::scroll_key(*k, scroll_, max_);
  // Only the percent is written here; the next draw works out scroll_ from it.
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
