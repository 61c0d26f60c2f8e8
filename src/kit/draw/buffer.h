#pragma once
// The cell buffer that every frame is drawn into.
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "kit/draw/layout.h"
#include "kit/draw/style.h"
#include "text/utf8.h"

namespace quire::kit::draw {

// True for the characters that must never reach the terminal: C0 controls, DEL and
// the C1 controls (ESC among them).
constexpr bool is_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}

// What a control character becomes in a cell: a tab a space, anything else U+FFFD.
using text::kReplacement;

// One terminal cell. A wide character occupies its cell (width 2) and the cell to its
// right, which then holds an empty symbol of width 0.
class Cell {
 public:
  Color fg, bg, underline_color;
  Modifier modifier;

  std::string_view symbol() const { return symbol_; }
  int width() const { return width_; }
  // Sets the text of the cell; control characters, separators and format characters
  // are replaced or dropped as set_string does. `width` is the number
  // of columns it takes (the caller fills the continuation cell of a wide character).
  void set_symbol(std::string_view symbol, int width);
  // Applies `style` by the style rule: present colours replace, modifiers are added
  // and removed.
  void set_style(const Style& style);
  // Back to a blank in the terminal's default colours.
  void reset();

  bool is_continuation() const { return width_ == 0 && symbol_.empty(); }
  friend bool operator==(const Cell&, const Cell&) = default;

 private:
  friend class Buffer;
  std::string symbol_ = " ";
  int width_ = 1;
};

class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area);

  const Rect& area() const { return area_; }
  // Cells by absolute position; out-of-area positions are not allowed.
  Cell& at(int x, int y) { return cells_[index(x, y)]; }
  const Cell& at(int x, int y) const { return cells_[index(x, y)]; }
  std::vector<Cell>& cells() { return cells_; }
  const std::vector<Cell>& cells() const { return cells_; }

  // Every cell back to blank.
  void reset();
  // A new size; every cell blank.
  void resize(Rect area);

  // Writes `text` from (x, y) with `style` applied to each written cell, using at most
  // `max_width` columns and never past the right edge. Control characters, the line and
  // paragraph separators, the bidirectional formatting characters and the format
  // characters that take a column become U+FFFD (a tab a blank), the other invisible
  // format characters (U+200B–U+200D, U+FEFF, ...) are dropped, other zero-width characters join
  // the cell before them, and a wide character that does not fit is left out. Returns the column
  // after the last one written.
  int set_string(int x, int y, std::string_view text, const Style& style, int max_width = INT_MAX);
  // Applies `style` to every cell of `rect` (clipped to the buffer).
  void set_style(const Rect& rect, const Style& style);

  // Rows as text (continuation cells left out), for tests and debugging.
  std::vector<std::string> lines() const;
  std::string line(int y) const;

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>((y - area_.y) * area_.width + (x - area_.x));
  }
  // Puts one character (free of control characters) into (x, y), repairing a wide
  // character it half covers.
  void put(int x, int y, std::string_view symbol, int width, const Style& style);

  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace quire::kit::draw
