#pragma once
// Rectangles of cells and the splitting of an area into parts.
#include <algorithm>
#include <vector>

namespace quire::kit::draw {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;

  constexpr int left() const { return x; }
  constexpr int top() const { return y; }
  constexpr int right() const { return x + width; }    // one past the last column
  constexpr int bottom() const { return y + height; }  // one past the last row
  constexpr bool empty() const { return width <= 0 || height <= 0; }
  constexpr int area() const { return empty() ? 0 : width * height; }
  constexpr bool contains(int cx, int cy) const {
    return cx >= x && cx < right() && cy >= y && cy < bottom();
  }
  // The rectangle shrunk by `margin` cells on every side (never negative).
  constexpr Rect inner(int margin) const { return inner(margin, margin); }
  constexpr Rect inner(int horizontal, int vertical) const {
    Rect r{x + horizontal, y + vertical, width - 2 * horizontal, height - 2 * vertical};
    r.width = std::max(0, r.width);
    r.height = std::max(0, r.height);
    return r;
  }
  constexpr Rect intersection(const Rect& o) const {
    int l = std::max(x, o.x), t = std::max(y, o.y);
    int r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    return {l, t, std::max(0, r - l), std::max(0, b - t)};
  }
  // One row of this rectangle (relative to its top), or an empty rectangle.
  constexpr Rect row(int i) const {
    if (i < 0 || i >= height) return {x, y, width, 0};
    return {x, y + i, width, 1};
  }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// How much of an area one part takes.
struct Constraint {
  enum class Kind { Length, Percentage, Min, Fill };
  Kind kind = Kind::Fill;
  int value = 1;

  static constexpr Constraint length(int n) { return {Kind::Length, n}; }
  static constexpr Constraint percentage(int p) { return {Kind::Percentage, p}; }
  static constexpr Constraint min(int n) { return {Kind::Min, n}; }
  static constexpr Constraint fill(int weight = 1) { return {Kind::Fill, weight}; }
};

enum class Direction { Vertical, Horizontal };

// Splits `area` along `direction`. Length takes its cells and Percentage its share of
// the whole (rounded down), Min at least its cells; what is left goes to the Fill parts
// by weight, or, without any Fill, is shared among the Min parts. When the fixed parts
// ask for more than there is, the later ones are cut. Parts are laid out without gaps,
// in order, from the top or the left.
std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& parts);

inline std::vector<Rect> split_rows(Rect area, const std::vector<Constraint>& parts) {
  return split(area, Direction::Vertical, parts);
}
inline std::vector<Rect> split_columns(Rect area, const std::vector<Constraint>& parts) {
  return split(area, Direction::Horizontal, parts);
}

// A rectangle of the given size (each a Length or a Percentage of `area`) centred in
// `area` and clipped to it.
Rect centered(Rect area, Constraint width, Constraint height);

}  // namespace quire::kit::draw
