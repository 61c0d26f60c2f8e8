/*
 * Describes a table through chained setters that each return the table itself, and draws it with
 * render. Selection and scroll offset live in a separate TableState passed in by the caller, so
 * they can outlive any one Table.
 */
#pragma once
// Rows of cells in columns sized by constraints, with an optional header row.
#include <optional>
#include <vector>

#include "kit/draw/block.h"

namespace quire::kit::draw {

struct TableState {
  std::optional<std::size_t> selected;
  std::size_t offset = 0;
};

class Table {
 public:
  Table(std::vector<std::vector<Line>> rows, std::vector<Constraint> widths)
      : rows_(std::move(rows)), widths_(std::move(widths)) {}

  Table& header(std::vector<Line> cells, Style style = {}) {
    header_ = std::move(cells);
    header_style_ = style;
    return *this;
  }
  Table& block(Block b) {
    block_ = std::move(b);
    return *this;
  }
  Table& style(const Style& s) {
    style_ = s;
    return *this;
  }
  Table& highlight_style(const Style& s) {
    highlight_style_ = s;
    return *this;
  }
  // Blank columns between two columns.
  Table& column_spacing(int n) {
    spacing_ = n;
    return *this;
  }

  void render(Rect area, Buffer& buf, TableState& state) const;
  // Draws with a temporary state: no row is selected, the offset starts at 0, and whatever the
  // other overload stores in it is dropped.
  void render(Rect area, Buffer& buf) const {
    TableState s;
    render(area, buf, s);
  }

 private:
  std::vector<Rect> columns(Rect row) const;
  void render_row(Buffer& buf, Rect row, const std::vector<Line>& cells) const;

  std::vector<std::vector<Line>> rows_;
  std::vector<Constraint> widths_;
  // Empty until header() is called; a header with no cells still counts as set.
  std::optional<std::vector<Line>> header_;
  Style header_style_;
  std::optional<Block> block_;
  Style style_, highlight_style_;
  int spacing_ = 1;
};

}  // namespace quire::kit::draw
