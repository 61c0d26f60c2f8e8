#pragma once
// The content reader: the current chapter framed, wrapped to the width and scrolled, with
// the chapter title, the line counter ("12/120 行") and the progress with a clock
// ("37.50% 21:05") on the frame.
//
// The reading position is the page's line percent, which this component reads on every
// draw and writes on every key that moves the view. The wrap is kept for as long as the
// content and the inner width stay the same (scrolling never wraps again); the first
// visible line is worked out again only when the maximum scroll or the line percent
// changes.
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

#include "kit/ui/context.h"
#include "kit/ui/scope.h"

namespace quire::pages {

struct ContentReaderProps {
  std::shared_ptr<const std::string> content;  // null while absent
  bool loading = false;
  std::string chapter_title;
  double progress_percent = 0;
  double* line_percent = nullptr;  // the page's reading position
  bool focused = false;
  // Asks for the previous chapter; true when it comes from scrolling up past the top.
  std::function<void(bool)> previous_chapter;
  std::function<void()> next_chapter;
};

class ContentReader : public kit::ui::Component {
 public:
  static constexpr const char* kLoading = "加载内容中...";

  explicit ContentReader(kit::ui::Context& ctx);

  ContentReaderProps& props() { return props_; }

  void render(kit::ui::Frame& frame, kit::draw::Rect area) override;
  bool on_key(const kit::ui::Key& key) override;

  // As of the last frame.
  std::size_t scroll() const { return scroll_; }
  std::size_t max_scroll() const { return max_; }
  std::size_t line_count() const { return lines_.size(); }
  // How many times a content has been wrapped.
  std::size_t wraps() const { return wraps_; }
  const std::string& clock() const { return clock_; }

 private:
  void wrap_for(int width);

  kit::ui::Context& ctx_;
  ContentReaderProps props_;
  // The wrap and what it was made from.
  std::shared_ptr<const std::string> wrapped_;
  int wrapped_width_ = -1;
  std::vector<std::string> lines_;
  std::size_t wraps_ = 0;
  // The first visible line and what it was worked out from.
  std::optional<std::pair<std::size_t, double>> scroll_of_;
  std::size_t scroll_ = 0;
  std::size_t max_ = 0;
  bool showing_ = false;  // the last frame showed the text (not the loading text)
  std::string clock_;
  kit::ui::Scope scope_;
};

}  // namespace quire::pages
