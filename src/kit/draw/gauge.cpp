/*
 * Colours the left part of an area in proportion to a ratio and writes a centred label over it
 * with an empty style, so that the label keeps the bar colours beneath it.
 */
#include "kit/draw/gauge.h"

#include <algorithm>
#include <cmath>

#include "text/width.h"

namespace quire::kit::draw {

void Gauge::render(Rect area, Buffer& buf) const {
  const Rect in = render_framed(area, buf, style_, block_);
  if (in.empty()) return;
  // NaN is replaced first because clamp would let it through to lround. A ratio of 0.35 over 20
  // columns then fills 7.
  const double ratio = std::clamp(std::isnan(ratio_) ? 0.0 : ratio_, 0.0, 1.0);
  const int filled = static_cast<int>(std::lround(ratio * in.width));
  Style empty_style = gauge_style_;
  Style filled_style = gauge_style_;
  filled_style.fg = gauge_style_.bg.value_or(Color::reset());
  filled_style.bg = gauge_style_.fg.value_or(Color::reset());
  if (!gauge_style_.fg) filled_style = filled_style.add(Modifier::REVERSED);
  buf.set_style(Rect{in.x, in.y, filled, in.height}, filled_style);
  buf.set_style(Rect{in.x + filled, in.y, in.width - filled, in.height}, empty_style);
  const std::string label =
      label_ ? *label_ : std::to_string(static_cast<int>(std::lround(ratio * 100))) + "%";
  const int w = std::min(text::display_width(label), in.width);
  buf.set_string(in.x + (in.width - w) / 2, in.y + in.height / 2, label, {}, w);
}

}  // namespace quire::kit::draw
