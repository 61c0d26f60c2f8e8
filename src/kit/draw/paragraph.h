#pragma once
// A block of text that may wrap at the display width, with a vertical scroll.
#include <optional>
#include <string_view>
#include <vector>

#include "kit/draw/block.h"

namespace quire::kit::draw {

// Splits a text at its line feeds ("\r\n" too) into lines of one span each, as the
// text wrapper counts them: a final line feed adds no empty line ("a\n" is one line,
// "a\n\n" two, "" none).
std::vector<Line> lines_of(std::string_view text, Style style = {});

// Wraps one line to `width` columns, keeping each character's span style.
std::vector<Line> wrap_line(const Line& line, int width);

class Paragraph {
 public:
  explicit Paragraph(std::vector<Line> lines) : lines_(std::move(lines)) {}
  explicit Paragraph(std::string_view text, Style style = {}) : lines_(lines_of(text, style)) {}
  Paragraph(const char* text, Style style = {}) : Paragraph(std::string_view(text), style) {}

  Paragraph& block(Block b) {
    block_ = std::move(b);
    return *this;
  }
  Paragraph& style(const Style& s) {
    style_ = s;
    return *this;
  }
  Paragraph& alignment(Alignment a) {
    alignment_ = a;
    return *this;
  }
  Paragraph& wrap(bool on = true) {
    wrap_ = on;
    return *this;
  }
  // Rows skipped at the top.
  Paragraph& scroll(int rows) {
    scroll_ = rows;
    return *this;
  }

  // The number of rows the text takes at `width` columns (the text's own width, inside
  // any block): wrapped lines when wrapping, else one per line.
  std::size_t line_count(int width) const;
  void render(Rect area, Buffer& buf) const;

 private:
  std::vector<Line> lines_;
  std::optional<Block> block_;
  Style style_;
  Alignment alignment_ = Alignment::Left;
  bool wrap_ = false;
  int scroll_ = 0;
};

}  // namespace quire::kit::draw
