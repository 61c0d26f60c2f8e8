#pragma once
// The scrolling arithmetic of the chapter view. The reading position is a line percent
// in [0, 1]: the fraction of the maximum scroll, so it survives re-wrapping.
#include <cstddef>
#include <optional>

namespace quire::text {

// Columns inside the frame: the width minus 2, or 0 when narrower.
int inner_width(int width);

// The last scroll position: line count minus (height minus 3), or 0 when that is
// negative. Below a height of 3 the subtracted value is negative, so the maximum
// exceeds the line count.
std::size_t max_scroll(std::size_t line_count, int height);

// The first visible line for a line percent: floor(round(p * max * 1000) / 1000). A percent
// outside [0, 1] (a hand-edited cache) is clamped into it.
std::size_t scroll_from_percent(double line_percent, std::size_t max_scroll);

// scroll / max, or 0 when the maximum is 0.
double percent_from_scroll(std::size_t scroll, std::size_t max_scroll);

enum class ScrollKey { Up, Down, Left, Right, PageUp, PageDown, Home, End };

enum class ChapterRequest {
  None,
  Previous,
  Next,
};

struct ScrollMove {
  std::optional<double> line_percent;  // the new line percent, when the key moves the view
  ChapterRequest chapter = ChapterRequest::None;
};

// Lines one PageUp or PageDown moves, whatever the height.
inline constexpr std::size_t kPageLines = 5;

// What a key does at `scroll` of `max_scroll`.
ScrollMove scroll_key(ScrollKey key, std::size_t scroll, std::size_t max_scroll);

}  // namespace quire::text
