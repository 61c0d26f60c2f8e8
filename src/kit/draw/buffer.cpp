#include "kit/draw/buffer.h"

#include <unicode/uchar.h>

#include "text/width.h"

namespace quire::kit::draw {

namespace {

// What a character becomes in a cell. Controls, the line and paragraph separators and
// the bidirectional formatting characters and the format characters that take a column
// are a replacement character (a tab a blank); the other invisible format characters
// (joiners, zero-width space, byte-order mark) are dropped, so that a cell holds exactly
// what the terminal draws in its columns.
enum class CellChar { Keep, Blank, Replace, Drop };

CellChar classify(char32_t c) {
  if (c < 0x80) {
    if (c == U'\t') return CellChar::Blank;
    return is_control(c) ? CellChar::Replace : CellChar::Keep;
  }
  if (c < 0xA0 || text::is_bidi_control(c)) return CellChar::Replace;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_FORMAT_CHAR:
      return text::char_width(c) == 0 ? CellChar::Drop : CellChar::Replace;
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_UNASSIGNED:  // terminals disagree on its width
      return CellChar::Replace;
    default:
      return CellChar::Keep;
  }
}

// Appends `c` as UTF-8, replacing or dropping what may not reach the terminal.
void append_clean(std::string& out, char32_t c) {
  switch (classify(c)) {
    case CellChar::Keep:
      break;
    case CellChar::Blank:
      out += ' ';
      return;
    case CellChar::Replace:
      out += kReplacement;
      return;
    case CellChar::Drop:
      return;
  }
  text::append_utf8(out, c);
}

bool has_control_or_non_ascii(std::string_view s) {
  for (unsigned char ch : s) {
    if (ch < 0x20 || ch >= 0x7F) return true;
  }
  return false;
}

}  // namespace

// The width is stored as given, not measured, so the caller must pass one that matches the text.
// Printable ASCII is copied whole; anything else is decoded and cleaned character by character.
void Cell::set_symbol(std::string_view symbol, int width) {
  width_ = width;
  if (!has_control_or_non_ascii(symbol)) {
    symbol_.assign(symbol);
    return;
  }
  symbol_.clear();
  std::size_t pos = 0;
  while (pos < symbol.size()) append_clean(symbol_, text::next_code_point(symbol, pos));
}

void Cell::set_style(const Style& style) {
  if (style.fg) fg = *style.fg;
  if (style.bg) bg = *style.bg;
  if (style.underline_color) underline_color = *style.underline_color;
  // Removal comes after adding, so a modifier present in both sets ends up off.
  modifier = (modifier | style.add_modifier) & ~style.sub_modifier;
}

void Cell::reset() {
  symbol_.assign(1, ' ');
  width_ = 1;
  fg = bg = underline_color = Color{};
  modifier = Modifier{};
}

Buffer::Buffer(Rect area) {
  resize(area);
}

void Buffer::reset() {
  for (auto& c : cells_) c.reset();
}

void Buffer::resize(Rect area) {
  area_ = area;
  cells_.assign(static_cast<std::size_t>(area.area()), Cell{});
}

// Requires (x, y) inside the area, and (x + 1, y) too when the width is 2. The limit check in
// set_string ensures this.
void Buffer::put(int x, int y, std::string_view symbol, int width, const Style& style) {
  Cell& c = at(x, y);
  // Writing into either half of a wide character blanks the other half.
  if (c.is_continuation() && x > area_.x && at(x - 1, y).width() == 2) {
    at(x - 1, y).set_symbol(" ", 1);
  }
  if (c.width() == 2 && x + 1 < area_.right() && at(x + 1, y).is_continuation()) {
    at(x + 1, y).set_symbol(" ", 1);
  }
  c.symbol_.assign(symbol);  // already clean: built by set_string
  c.width_ = width;
  c.set_style(style);
  if (width == 2) {
    Cell& next = at(x + 1, y);
    // The right half may land on the start of another wide character. Writing at column 3 over one
    // at 4 and 5 takes column 4, so column 5 is blanked.
    if (next.width() == 2 && x + 2 < area_.right() && at(x + 2, y).is_continuation()) {
      at(x + 2, y).set_symbol(" ", 1);
    }
    next.symbol_.clear();
    next.width_ = 0;
    next.set_style(style);
  }
}

int Buffer::set_string(int x, int y, std::string_view text, const Style& style, int max_width) {
  if (y < area_.y || y >= area_.bottom() || x >= area_.right()) return x;
  const int limit =
      static_cast<int>(std::min<long long>(area_.right(), static_cast<long long>(x) + max_width));
  int col = x;
  int last = -1;  // column of the last written character, for zero-width joins
  std::size_t pos = 0;
  std::string sym;
  while (pos < text.size()) {
    char32_t c = text::next_code_point(text, pos);
    const CellChar kind = classify(c);
    if (kind == CellChar::Drop) continue;
    int w = kind == CellChar::Keep ? text::char_width(c) : 1;
    if (w == 0) {
      if (last >= area_.x) {
        Cell& prev = at(last, y);
        std::string joined(prev.symbol());
        append_clean(joined, c);
        prev.symbol_ = std::move(joined);
      }
      continue;
    }
    if (col + w > limit) break;
    if (col >= area_.x) {
      sym.clear();
      append_clean(sym, c);
      put(col, y, sym, w, style);
      last = col;
    }
    col += w;
  }
  return col;
}

void Buffer::set_style(const Rect& rect, const Style& style) {
  if (style == Style{}) return;
  Rect r = rect.intersection(area_);
  for (int y = r.y; y < r.bottom(); ++y) {
    for (int x = r.x; x < r.right(); ++x) at(x, y).set_style(style);
  }
}

std::string Buffer::line(int y) const {
  std::string out;
  for (int x = area_.x; x < area_.right(); ++x) {
    const Cell& c = at(x, y);
    if (!c.is_continuation()) out += c.symbol();
  }
  return out;
}

std::vector<std::string> Buffer::lines() const {
  std::vector<std::string> out;
  for (int y = area_.y; y < area_.bottom(); ++y) out.push_back(line(y));
  return out;
}

}  // namespace quire::kit::draw
