/*
 * Draws a frame with titles on its top and bottom rows and works out the area left inside it.
 * Block::render paints the style, then the edges, corners and titles, and each step writes over
 * cells of the ones before. Block::inner makes the same decisions by arithmetic alone, so a change
 * to the rows or columns the frame takes must be made in both. render_framed runs the two in turn,
 * and Clear blanks an area for whatever is drawn next.
 */
#include "kit/draw/block.h"

#include <algorithm>

namespace quire::kit::draw {

namespace {
constexpr std::string_view kHorizontal = "─", kVertical = "│";
constexpr std::string_view kTopLeft = "┌", kTopRight = "┐", kBottomLeft = "└", kBottomRight = "┘";
}  // namespace

// A title claims its row even when that edge has no border. With all borders and padding (1, 0), a
// 10 by 5 area leaves 6 by 3, starting two columns in and one row down.
Rect Block::inner(Rect area) const {
  bool top = (borders_ & borders::TOP) != 0, bottom = (borders_ & borders::BOTTOM) != 0;
  for (const auto& t : titles_) {
    if (t.position == TitlePosition::Top) top = true;
    if (t.position == TitlePosition::Bottom) bottom = true;
  }
  int l = (borders_ & borders::LEFT) ? 1 : 0, r = (borders_ & borders::RIGHT) ? 1 : 0;
  Rect in{area.x + l + pad_x_, area.y + (top ? 1 : 0) + pad_y_, area.width - l - r - 2 * pad_x_,
          area.height - (top ? 1 : 0) - (bottom ? 1 : 0) - 2 * pad_y_};
  // An area too small for its frame would give negative sizes. Only the size is corrected, so the
  // origin may lie outside the area and callers have to test for an empty result first.
  in.width = std::max(0, in.width);
  in.height = std::max(0, in.height);
  return in;
}

void Block::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.empty()) return;
  buf.set_style(area, style_);
  const int x0 = area.x, x1 = area.right() - 1, y0 = area.y, y1 = area.bottom() - 1;
  auto put = [&](int x, int y, std::string_view s) { buf.set_string(x, y, s, border_style_, 1); };
  if (borders_ & borders::TOP) {
    for (int x = x0; x <= x1; ++x) put(x, y0, kHorizontal);
  }
  if (borders_ & borders::BOTTOM) {
    for (int x = x0; x <= x1; ++x) put(x, y1, kHorizontal);
  }
  if (borders_ & borders::LEFT) {
    for (int y = y0; y <= y1; ++y) put(x0, y, kVertical);
  }
  if (borders_ & borders::RIGHT) {
    for (int y = y0; y <= y1; ++y) put(x1, y, kVertical);
  }
  // Corners replace the line ends drawn above, and only where two edges meet; a lone edge runs
  // straight to the end.
  if ((borders_ & borders::TOP) && (borders_ & borders::LEFT)) put(x0, y0, kTopLeft);
  if ((borders_ & borders::TOP) && (borders_ & borders::RIGHT)) put(x1, y0, kTopRight);
  if ((borders_ & borders::BOTTOM) && (borders_ & borders::LEFT)) put(x0, y1, kBottomLeft);
  if ((borders_ & borders::BOTTOM) && (borders_ & borders::RIGHT)) put(x1, y1, kBottomRight);
  render_titles(area, buf, TitlePosition::Top);
  render_titles(area, buf, TitlePosition::Bottom);
}

void Block::render_titles(Rect area, Buffer& buf, TitlePosition pos) const {
  const int left = area.x + ((borders_ & borders::LEFT) ? 1 : 0);
  const int right = area.right() - ((borders_ & borders::RIGHT) ? 1 : 0);
  if (right <= left) return;
  const int y = pos == TitlePosition::Top ? area.y : area.bottom() - 1;
  auto group = [&](Alignment a) {
    std::vector<const Title*> out;
    for (const auto& t : titles_) {
      if (t.position == pos && t.alignment == a) out.push_back(&t);
    }
    return out;
  };
  auto draw_run = [&](const std::vector<const Title*>& ts, int x) {
    for (const Title* t : ts) {
      if (x >= right) break;
      if (x >= left) {
        x += render_line(buf, Rect{x, y, right - x, 1}, t->line, Alignment::Left, title_style_) + 1;
      } else {
        x += t->line.width() + 1;
      }
    }
  };
  // Every title adds one column of gap and the last gap is taken off again: widths 5 and 3 give 6
  // + 4 - 1 = 9. The max turns the -1 of an empty group into 0.
  auto run_width = [](const std::vector<const Title*>& ts) {
    int w = 0;
    for (const Title* t : ts) w += t->line.width() + 1;
    return std::max(0, w - 1);
  };
  const auto lefts = group(Alignment::Left), centers = group(Alignment::Center),
             rights = group(Alignment::Right);
  // The order settles overlaps: right titles write over centred ones, and left titles over both.
  draw_run(centers, left + std::max(0, (right - left - run_width(centers)) / 2));
  draw_run(rights, std::max(left, right - run_width(rights)));
  draw_run(lefts, left);
}

Rect render_framed(Rect area, Buffer& buf, const Style& style, const std::optional<Block>& block) {
  area = area.intersection(buf.area());
  if (area.empty()) return area;
  buf.set_style(area, style);
  if (!block) return area;
  block->render(area, buf);
  return block->inner(area);
}

void Clear::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  for (int y = area.y; y < area.bottom(); ++y) {
    for (int x = area.x; x < area.right(); ++x) buf.at(x, y).reset();
  }
  // A wide character cut by either edge would leave half a glyph behind.
  if (area.empty()) return;
  for (int y = area.y; y < area.bottom(); ++y) {
    // Resetting the area has already blanked the other half of such a character. The comparison
    // with the buffer edge must come first, because at() does no bounds check.
    if (area.x > buf.area().x && buf.at(area.x - 1, y).width() == 2) {
      buf.at(area.x - 1, y).set_symbol(" ", 1);
    }
    if (area.right() < buf.area().right() && buf.at(area.right(), y).is_continuation()) {
      buf.at(area.right(), y).set_symbol(" ", 1);
    }
  }
}

}  // namespace quire::kit::draw
