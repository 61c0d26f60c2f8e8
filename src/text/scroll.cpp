/*
 * Converts between a line index and a fraction of the maximum scroll, and maps keys to moves. A
 * caller gets the limit from max_scroll, turns its stored fraction into a line, and passes both to
 * scroll_key, which answers with a new fraction, a chapter request or neither. Nothing is kept
 * between calls.
 */
#include "text/scroll.h"

#include <algorithm>
#include <cmath>

namespace quire::text {

int inner_width(int width) {
  return width > 2 ? width - 2 : 0;
}

std::size_t max_scroll(std::size_t line_count, int height) {
  // Signed: below a height of 3 the subtracted value is negative and adds to the count.
  const long long visible = static_cast<long long>(height) - 3;
  const long long max = static_cast<long long>(line_count) - visible;
  return max > 0 ? static_cast<std::size_t>(max) : 0;
}

std::size_t scroll_from_percent(double line_percent, std::size_t max_scroll) {
  if (!(line_percent > 0)) return 0;  // also NaN
  line_percent = std::min(line_percent, 1.0);
  double milli = std::round(line_percent * static_cast<double>(max_scroll) * 1000.0);
  auto s = static_cast<std::size_t>(milli) / 1000;
  return std::min(s, max_scroll);
}

double percent_from_scroll(std::size_t scroll, std::size_t max_scroll) {
  if (max_scroll == 0) return 0.0;
  return static_cast<double>(std::min(scroll, max_scroll)) / static_cast<double>(max_scroll);
}

ScrollMove scroll_key(ScrollKey key, std::size_t scroll, std::size_t max) {
  // A position past the end counts as the last one, so Down there asks for the next chapter.
  scroll = std::min(scroll, max);
  switch (key) {
    case ScrollKey::Up:
      if (scroll > 0) return {percent_from_scroll(scroll - 1, max), ChapterRequest::None};
      return {std::nullopt, ChapterRequest::None};  // the top does not turn back a chapter
    case ScrollKey::Down:
      if (scroll < max) return {percent_from_scroll(scroll + 1, max), ChapterRequest::None};
      return {std::nullopt, ChapterRequest::Next};
    case ScrollKey::Left:
      return {std::nullopt, ChapterRequest::Previous};
    case ScrollKey::Right:
      return {std::nullopt, ChapterRequest::Next};
    case ScrollKey::PageUp:
      // The comparison comes first because the subtraction is unsigned: 3 goes to 0 instead of
      // wrapping, 12 goes to 7.
      return {percent_from_scroll(scroll > kPageLines ? scroll - kPageLines : 0, max),
              ChapterRequest::None};
    case ScrollKey::PageDown:
      return {percent_from_scroll(std::min(scroll + kPageLines, max), max), ChapterRequest::None};
    case ScrollKey::Home:
      return {0.0, ChapterRequest::None};
    case ScrollKey::End:
      return {1.0, ChapterRequest::None};
  }
  return {};
}

}  // namespace quire::text
