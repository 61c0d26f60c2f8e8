#pragma once
// A bar filled to a ratio, with a centred label.
#include <optional>
#include <string>

#include "kit/draw/block.h"

namespace quire::kit::draw {

class Gauge {
 public:
  Gauge& ratio(double r) {
    ratio_ = r;
    return *this;
  }
  Gauge& percent(int p) {
    ratio_ = p / 100.0;
    return *this;
  }
  // The text in the middle row; without one, the percentage as "NN%".
  Gauge& label(std::string l) {
    label_ = std::move(l);
    return *this;
  }
  Gauge& block(Block b) {
    block_ = std::move(b);
    return *this;
  }
  Gauge& style(const Style& s) {
    style_ = s;
    return *this;
  }
  // The filled part is drawn with this style's foreground as its background.
  Gauge& gauge_style(const Style& s) {
    gauge_style_ = s;
    return *this;
  }

  void render(Rect area, Buffer& buf) const;

 private:
  double ratio_ = 0;
  std::optional<std::string> label_;
  std::optional<Block> block_;
  Style style_, gauge_style_;
};

}  // namespace quire::kit::draw
