/*
 * Draws the visible rows of a list and writes the corrected selection and scroll offset back to
 * the caller's state, where the next render picks them up.
 */
#include "kit/draw/list.h"

#include <algorithm>

#include "text/width.h"

namespace quire::kit::draw {

std::size_t scroll_into_view(std::size_t offset, std::optional<std::size_t> selected,
                             std::size_t height, std::size_t count) {
  if (height == 0) return 0;
  if (count <= height) return 0;
  offset = std::min(offset, count - height);
  if (selected) {
    std::size_t sel = std::min(*selected, count - 1);
    if (sel < offset) offset = sel;
    // Scrolls just far enough to make the selection the last row: height 5 and selection 7 give
    // offset 3, showing items 3 to 7.
    if (sel >= offset + height) offset = sel + 1 - height;
  }
  return offset;
}

void List::render(Rect area, Buffer& buf, ListState& state) const {
  const Rect in = render_framed(area, buf, style_, block_);
  if (in.empty()) return;
  if (state.selected && *state.selected >= items_.size()) {
    state.selected = items_.empty() ? std::nullopt : std::optional(items_.size() - 1);
  }
  state.offset = scroll_into_view(state.offset, state.selected, in.height, items_.size());
  const int symbol_width = text::display_width(highlight_symbol_);
  for (int row = 0; row < in.height; ++row) {
    std::size_t i = state.offset + row;
    if (i >= items_.size()) break;
    Rect r = in.row(row);
    bool selected = state.selected && *state.selected == i;
    int x = r.x;
    if (symbol_width > 0) {
      if (selected) buf.set_string(x, r.y, highlight_symbol_, {}, r.width);
      // Unselected rows are indented as well, so item text stays aligned as the selection moves.
      x += symbol_width;
    }
    render_line(buf, Rect{x, r.y, std::max(0, r.right() - x), 1}, items_[i], Alignment::Left);
    // Applied last so that it covers the whole row, symbol and item text included.
    if (selected) buf.set_style(r, highlight_style_);
  }
}

}  // namespace quire::kit::draw
