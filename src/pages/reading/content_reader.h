#pragma once
// The content reader: the current chapter framed, wrapped to the width and scrolled, with
// the chapter title, the line counter ("12/120 行") and the progress with a clock
// ("37.50% 21:05") on the frame, and the read-aloud status on the right of the top edge.
//
// The reading position is a ReaderPosition the page owns and hands to the reader, in
// lines. The wrap is kept for as long as the content and the inner width stay the same
// (scrolling never wraps again). The reader draws the highlight it is given (a byte range
// of the content, in the theme's success colour); the wrap keeps each line's byte offset,
// so a frame only looks up the visible lines.
//
// While the content is loading nothing is shown to scroll, so only the chapter keys
// (Left, h, Right, l) act.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/context.h"
#include "kit/ui/scope.h"
#include "text/scroll.h"

namespace quire::pages {

// Where the reader is in a chapter: the first visible line, and the fraction of the last
// scroll position that the last move (or the stored position) left, which is what is
// stored and what places the line again when the chapter is wrapped anew, so that
// resizes never make the place drift.
class ReaderPosition {
 public:
  // The top of a chapter.
  void reset();
  // A stored position.
  void restore(double percent);

  std::size_t line() const { return line_; }
  std::size_t max_line() const { return max_; }
  double percent() const { return anchor_; }

  // The layout's last scroll position.
  void set_max(std::size_t max);
  // A scrolling key; returns the chapter it asks for.
  text::ChapterRequest scroll(text::ScrollKey key);

 private:
  std::size_t line_ = 0;
  std::size_t max_ = 0;
  double anchor_ = 0;
};

struct ContentReaderProps {
  std::shared_ptr<const std::string> content;  // null while absent
  bool loading = false;
  std::string chapter_title;
  double progress_percent = 0;
  bool focused = false;
  // The byte range of the content drawn in the success colour.
  std::optional<std::pair<std::size_t, std::size_t>> highlight;
  std::string status = "按 p 播放/暂停";
  std::function<void()> previous_chapter;
  std::function<void()> next_chapter;
};

// The scrolling key of `key`, if it is one (arrows, paging, Home, End, h j k l).
std::optional<text::ScrollKey> scroll_key_of(const kit::ui::Key& key);

class ContentReader : public kit::ui::Component {
 public:
  static constexpr const char* kLoading = "加载内容中...";

  // `position` (optional) is the page's, which must outlive the reader.
  explicit ContentReader(components::Context& ctx, ReaderPosition* position = nullptr);

  ContentReaderProps& props() { return props_; }
  const ContentReaderProps& props() const { return props_; }
  ReaderPosition& position() { return *position_; }
  const ReaderPosition& position() const { return *position_; }

  void layout(kit::draw::Rect area) override;
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  // The scrolling keys, while focused.
  bool on_key(const kit::ui::Key& key) override;

  // As of the last layout.
  std::size_t scroll() const { return position_->line(); }
  std::size_t max_scroll() const { return position_->max_line(); }
  std::size_t line_count() const { return lines_.size(); }
  bool showing() const { return showing_; }
  // How many times a content has been wrapped.
  std::size_t wraps() const { return wraps_; }
  const std::string& clock() const { return clock_; }

 private:
  void wrap_for(int width);
  void draw_line(kit::draw::Buffer& buf, int x, int y, int width, std::size_t i) const;

  components::Context& ctx_;
  ContentReaderProps props_;
  ReaderPosition own_position_;
  ReaderPosition* position_;
  // The wrap and what it was made from.
  std::shared_ptr<const std::string> wrapped_;
  int wrapped_width_ = -1;
  std::vector<std::string> lines_;
  // Where each line starts in the content.
  std::vector<std::size_t> line_starts_;
  std::size_t wraps_ = 0;
  bool showing_ = false;  // the text is shown (not the loading text)
  std::string clock_;
  kit::ui::Scope scope_;
};

}  // namespace quire::pages
