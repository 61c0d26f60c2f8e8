#pragma once
// Large letters from an 8x8 pixel font, drawn with block characters.
#include <array>
#include <string>
#include <vector>

#include "kit/draw/block.h"

namespace quire::kit::draw {

// How many font pixels one cell shows: 1 (Full), 1 wide and 2 high (HalfHeight), or
// 2 by 2 (Quadrant).
enum class PixelSize { Full, HalfHeight, Quadrant };

// The 8 rows of a glyph, bit 7 the leftmost pixel. Characters without a glyph are
// blank.
const std::array<unsigned char, 8>& glyph(char32_t c);

class BigText {
 public:
  explicit BigText(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  explicit BigText(std::string line) { lines_.push_back(std::move(line)); }

  BigText& style(const Style& s) {
    style_ = s;
    return *this;
  }
  BigText& pixel_size(PixelSize p) {
    size_ = p;
    return *this;
  }
  BigText& alignment(Alignment a) {
    alignment_ = a;
    return *this;
  }

  // Cells taken by one line of `text` and by one row of letters.
  static int width(const std::string& text, PixelSize size);
  static int height(PixelSize size);

  void render(Rect area, Buffer& buf) const;

 private:
  std::vector<std::string> lines_;
  Style style_;
  PixelSize size_ = PixelSize::Full;
  Alignment alignment_ = Alignment::Left;
};

}  // namespace quire::kit::draw
