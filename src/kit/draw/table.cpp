/*
 * Draws a table from the top down: the frame, then the header in the first inner row, then the
 * body rows that fit below. The selection and offset are corrected in the caller's state, so the
 * next draw continues from them.
 */
#include "kit/draw/table.h"

#include "kit/draw/list.h"

namespace quire::kit::draw {

std::vector<Rect> Table::columns(Rect row) const {
  std::vector<Constraint> parts;
  for (std::size_t i = 0; i < widths_.size(); ++i) {
    if (i > 0) parts.push_back(Constraint::length(spacing_));
    parts.push_back(widths_[i]);
  }
  // Gaps are parts of their own, so the columns sit at even positions: three widths give five
  // parts, and 0, 2 and 4 are kept.
  auto rects = split_columns(row, parts);
  std::vector<Rect> out;
  for (std::size_t i = 0; i < rects.size(); i += 2) out.push_back(rects[i]);
  return out;
}

void Table::render_row(Buffer& buf, Rect row, const std::vector<Line>& cells) const {
  auto cols = columns(row);
  for (std::size_t i = 0; i < cols.size() && i < cells.size(); ++i) {
    render_line(buf, cols[i], cells[i], Alignment::Left);
  }
}

void Table::render(Rect area, Buffer& buf, TableState& state) const {
  Rect in = render_framed(area, buf, style_, block_);
  if (in.empty()) return;
  if (header_) {
    Rect r = in.row(0);
    buf.set_style(r, header_style_);
    render_row(buf, r, *header_);
    in = Rect{in.x, in.y + 1, in.width, in.height - 1};
    if (in.height <= 0) return;
  }
  // A selection past the end falls back to the last row: with 3 rows, 7 becomes 2.
  if (state.selected && *state.selected >= rows_.size()) {
    state.selected = rows_.empty() ? std::nullopt : std::optional(rows_.size() - 1);
  }
  state.offset = scroll_into_view(state.offset, state.selected, in.height, rows_.size());
  for (int row = 0; row < in.height; ++row) {
    std::size_t i = state.offset + row;
    if (i >= rows_.size()) break;
    Rect r = in.row(row);
    render_row(buf, r, rows_[i]);
    // Set after the cells, so it applies over their styles and covers the gaps too.
    if (state.selected && *state.selected == i) buf.set_style(r, highlight_style_);
  }
}

}  // namespace quire::kit::draw
