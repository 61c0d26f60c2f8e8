#pragma once
// A tree of items with expandable nodes and one selected visible item.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "kit/draw/block.h"

namespace quire::kit::draw {

struct TreeItem {
  std::string id;  // unique among its siblings
  Line text;
  std::vector<TreeItem> children;
};

// An item by the ids from the root down to it.
using TreePath = std::vector<std::string>;

struct VisibleItem {
  TreePath path;
  const TreeItem* item;
  int depth;
};

// The items shown when the nodes in `opened` are expanded, in drawing order.
std::vector<VisibleItem> flatten(std::span<const TreeItem> items, const std::set<TreePath>& opened);

// Which nodes are open, which visible item is selected, and the scroll offset.
class TreeState {
 public:
  const std::set<TreePath>& opened() const { return opened_; }
  const TreePath& selected() const { return selected_; }
  std::size_t offset() const { return offset_; }

  void select(TreePath path) { selected_ = std::move(path); }
  bool open(const TreePath& path);
  // Closing a node that holds the selection selects the node.
  bool close(const TreePath& path);
  // Opens a closed node and closes an open one.
  void toggle(const TreePath& path);
  void toggle_selected() { toggle(selected_); }
  void close_all();

  // Moves the selection among the visible items; with nothing selected, Down selects
  // the first and Up the last. Returns whether the selection changed.
  bool select_next(std::span<const TreeItem> items);
  bool select_previous(std::span<const TreeItem> items);
  bool select_first(std::span<const TreeItem> items);
  bool select_last(std::span<const TreeItem> items);
  // Left closes the selected node, or when it is closed or a leaf selects its parent.
  bool key_left();
  // Right opens the selected node.
  bool key_right() { return !selected_.empty() && open(selected_); }

  // The selected item, when it is visible.
  const TreeItem* selected_item(std::span<const TreeItem> items) const;

 private:
  friend class Tree;
  std::set<TreePath> opened_;
  TreePath selected_;
  std::size_t offset_ = 0;
};

class Tree {
 public:
  explicit Tree(std::span<const TreeItem> items) : items_(items) {}

  Tree& block(Block b) {
    block_ = std::move(b);
    return *this;
  }
  Tree& style(const Style& s) {
    style_ = s;
    return *this;
  }
  Tree& highlight_style(const Style& s) {
    highlight_style_ = s;
    return *this;
  }
  Tree& highlight_symbol(std::string s) {
    highlight_symbol_ = std::move(s);
    return *this;
  }

  // Scrolls `state` so that the selected item shows in `area`.
  void layout(Rect area, TreeState& state) const;
  // Draws `state` as it is.
  void render(Rect area, Buffer& buf, const TreeState& state) const;
  // Both: scrolls, then draws.
  void render(Rect area, Buffer& buf, TreeState& state) const;

  static constexpr std::string_view kClosed = "▶ ", kOpen = "▼ ", kLeaf = "  ";

 private:
  std::span<const TreeItem> items_;
  std::optional<Block> block_;
  Style style_, highlight_style_;
  std::string highlight_symbol_;
};

}  // namespace quire::kit::draw
