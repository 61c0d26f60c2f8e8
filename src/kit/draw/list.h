#pragma once
// A list of one-row items with a highlighted selection that stays in view.
#include <optional>
#include <string>
#include <vector>

#include "kit/draw/block.h"

namespace quire::kit::draw {

struct ListState {
  std::optional<std::size_t> selected;
  std::size_t offset = 0;  // first visible item; adjusted when drawing
};

class List {
 public:
  explicit List(std::vector<Line> items) : items_(std::move(items)) {}

  List& block(Block b) {
    block_ = std::move(b);
    return *this;
  }
  List& style(const Style& s) {
    style_ = s;
    return *this;
  }
  // Applied over the whole row of the selected item.
  List& highlight_style(const Style& s) {
    highlight_style_ = s;
    return *this;
  }
  // Drawn before the selected item; other items are indented by its width.
  List& highlight_symbol(std::string s) {
    highlight_symbol_ = std::move(s);
    return *this;
  }

  void render(Rect area, Buffer& buf, ListState& state) const;
  void render(Rect area, Buffer& buf) const {
    ListState s;
    render(area, buf, s);
  }

 private:
  std::vector<Line> items_;
  std::optional<Block> block_;
  Style style_, highlight_style_;
  std::string highlight_symbol_;
};

// Moves `offset` the least so that `selected` is among `height` rows from it.
std::size_t scroll_into_view(std::size_t offset, std::optional<std::size_t> selected,
                             std::size_t height, std::size_t count);

}  // namespace quire::kit::draw
