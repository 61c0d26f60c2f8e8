/*
 * Measures styled lines and draws them into a buffer row, span by span, with each span starting
 * where the previous one stopped.
 */
#include "kit/draw/text.h"

#include <algorithm>

#include "text/width.h"

namespace quire::kit::draw {

int Span::width() const {
  return text::display_width(text);
}

int Line::width() const {
  int w = 0;
  for (const auto& s : spans) w += s.width();
  return w;
}

std::string Line::plain() const {
  std::string out;
  for (const auto& s : spans) out += s.text;
  return out;
}

int render_line(Buffer& buf, const Rect& area, const Line& line, Alignment alignment,
                const Style& base) {
  if (area.empty()) return 0;
  const Alignment a = line.alignment.value_or(alignment);
  // Capping at the area's width keeps both offsets below from going negative, so an overlong line
  // starts at the left edge. A 4-column line in 10 columns starts at 3 when centred and 6 when
  // right-aligned.
  const int w = std::min(line.width(), area.width);
  int x = area.x;
  if (a == Alignment::Center) x += (area.width - w) / 2;
  if (a == Alignment::Right) x += area.width - w;
  const Style under = base.patch(line.style);
  const int end = area.right();
  for (const auto& span : line.spans) {
    if (x >= end) break;
    x = buf.set_string(x, area.y, span.text, under.patch(span.style), end - x);
  }
  return x - area.x;
}

}  // namespace quire::kit::draw
