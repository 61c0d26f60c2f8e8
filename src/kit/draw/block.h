#pragma once
// A framed area: plain borders with titles on the top and bottom edges.
#include <cstdint>
#include <optional>
#include <vector>

#include "kit/draw/text.h"

namespace quire::kit::draw {

namespace borders {
inline constexpr std::uint8_t NONE = 0;
inline constexpr std::uint8_t TOP = 1;
inline constexpr std::uint8_t RIGHT = 2;
inline constexpr std::uint8_t BOTTOM = 4;
inline constexpr std::uint8_t LEFT = 8;
inline constexpr std::uint8_t ALL = TOP | RIGHT | BOTTOM | LEFT;
}  // namespace borders

enum class TitlePosition { Top, Bottom };

struct Title {
  Line line;
  Alignment alignment = Alignment::Left;
  TitlePosition position = TitlePosition::Top;
};

class Block {
 public:
  Block() = default;
  static Block bordered() { return Block().borders(borders::ALL); }

  Block& borders(std::uint8_t b) {
    borders_ = b;
    return *this;
  }
  // Applied to every cell of the area before anything else.
  Block& style(const Style& s) {
    style_ = s;
    return *this;
  }
  Block& border_style(const Style& s) {
    border_style_ = s;
    return *this;
  }
  // Applied to titles on top of the border style (a title over no border gets the
  // block style and then this).
  Block& title_style(const Style& s) {
    title_style_ = s;
    return *this;
  }
  Block& title(Line line, Alignment a = Alignment::Left, TitlePosition p = TitlePosition::Top) {
    titles_.push_back({std::move(line), a, p});
    return *this;
  }
  Block& title_bottom(Line line, Alignment a = Alignment::Left) {
    return title(std::move(line), a, TitlePosition::Bottom);
  }
  // Empty cells kept between the border and the inner area.
  Block& padding(int horizontal, int vertical) {
    pad_x_ = horizontal;
    pad_y_ = vertical;
    return *this;
  }

  // The area left inside the borders, title rows and padding.
  Rect inner(Rect area) const;
  void render(Rect area, Buffer& buf) const;

 private:
  void render_titles(Rect area, Buffer& buf, TitlePosition pos) const;

  std::uint8_t borders_ = borders::NONE;
  Style style_, border_style_, title_style_;
  std::vector<Title> titles_;
  int pad_x_ = 0, pad_y_ = 0;
};

// The first step of every framed widget: clips `area` to the buffer, gives it `style`,
// draws `block` around it when there is one, and returns the area left inside (empty
// when nothing is left to draw in).
Rect render_framed(Rect area, Buffer& buf, const Style& style, const std::optional<Block>& block);

// Blanks every cell of the area (drawn before an overlay so the page does not show
// through).
struct Clear {
  void render(Rect area, Buffer& buf) const;
};

}  // namespace quire::kit::draw
