#pragma once
// Styled text: spans, lines, and drawing a line into one row.
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "kit/draw/buffer.h"

namespace quire::kit::draw {

enum class Alignment { Left, Center, Right };

// A piece of text in one style.
struct Span {
  std::string text;
  Style style;

  Span() = default;
  Span(std::string t, Style s = {}) : text(std::move(t)), style(s) {}
  Span(const char* t, Style s = {}) : text(t), style(s) {}
  int width() const;
};

// One line of spans. `style` is applied under every span; `alignment`, when set,
// overrides the alignment of the widget that draws the line.
struct Line {
  std::vector<Span> spans;
  Style style;
  std::optional<Alignment> alignment;

  Line() = default;
  Line(std::string text, Style s = {}) : style(s) { spans.emplace_back(std::move(text)); }
  Line(const char* text, Style s = {}) : style(s) { spans.emplace_back(text); }
  Line(std::vector<Span> sp, Style s = {}) : spans(std::move(sp)), style(s) {}
  Line(std::initializer_list<Span> sp) : spans(sp) {}

  Line& aligned(Alignment a) {
    alignment = a;
    return *this;
  }
  int width() const;
  std::string plain() const;
};

// Draws `line` into the first row of `area`, aligned in it and cut at its right edge.
// Each written cell gets `base`, then the line's style, then its span's style, on top
// of what it had. Returns the number of columns written.
int render_line(Buffer& buf, const Rect& area, const Line& line, Alignment alignment,
                const Style& base = {});

}  // namespace quire::kit::draw
