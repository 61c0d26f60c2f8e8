/*
 * Turns a tree into the flat list of rows visible under the open paths, then selects, scrolls and
 * draws by index in that list. The selection is stored as a path, and its index is looked up again
 * in a newly built list whenever it is needed, so it survives nodes opening and closing around it.
 * Rendering with a mutable state first adjusts the scroll offset through layout, then draws
 * through the const overload.
 */
#include "kit/draw/tree.h"

#include <utility>

#include <algorithm>

#include "kit/draw/list.h"
#include "text/width.h"

namespace quire::kit::draw {

namespace {

// One prefix buffer serves the whole recursion: each push is matched by a pop, so it is unchanged
// on return, and every entry stores its own copy. The entries also point into items, which must
// therefore outlive out. With only {a} open and b its child, the result is {a} at depth 0 and {a,
// b} at depth 1.
void walk(std::span<const TreeItem> items, const std::set<TreePath>& opened, TreePath& prefix,
          int depth, std::vector<VisibleItem>& out) {
  for (const auto& item : items) {
    prefix.push_back(item.id);
    out.push_back({prefix, &item, depth});
    // An open node under a closed ancestor is never reached, but its path stays in the set, so it
    // shows expanded again once the ancestor reopens.
    if (!item.children.empty() && opened.contains(prefix)) {
      walk(item.children, opened, prefix, depth + 1, out);
    }
    prefix.pop_back();
  }
}

std::optional<std::size_t> position(const std::vector<VisibleItem>& v, const TreePath& p) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i].path == p) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<VisibleItem> flatten(std::span<const TreeItem> items,
                                 const std::set<TreePath>& opened) {
  std::vector<VisibleItem> out;
  TreePath prefix;
  walk(items, opened, prefix, 0, out);
  return out;
}

bool TreeState::open(const TreePath& path) {
  // The empty path stands for no selection, so it must not enter the set.
  if (path.empty()) return false;
  return opened_.insert(path).second;
}

bool TreeState::close(const TreePath& path) {
  if (opened_.erase(path) == 0) return false;
  // A selection inside the closed node moves up to it, so it stays visible.
  if (selected_.size() > path.size() && std::equal(path.begin(), path.end(), selected_.begin())) {
    // Closing {a} while {a, b, c} is selected leaves {a}. The length test comes first so that the
    // comparison cannot read past the end of the selection.
    selected_ = path;
  }
  return true;
}

void TreeState::close_all() {
  opened_.clear();
  // Only top-level items remain visible, so the selection shrinks to its first id.
  if (selected_.size() > 1) selected_.resize(1);
}

void TreeState::toggle(const TreePath& path) {
  // Closing fails exactly when the path was not open, which is the case where it should be opened.
  if (!close(path)) open(path);
}

bool TreeState::select_next(std::span<const TreeItem> items) {
  auto v = flatten(items, opened_);
  if (v.empty()) return false;
  auto at = position(v, selected_);
  // A selection that is absent or hidden restarts at the first row; otherwise the step stops at
  // the last one.
  std::size_t next = at ? std::min(*at + 1, v.size() - 1) : 0;
  if (at && next == *at) return false;
  selected_ = v[next].path;
  return true;
}

bool TreeState::select_previous(std::span<const TreeItem> items) {
  auto v = flatten(items, opened_);
  if (v.empty()) return false;
  auto at = position(v, selected_);
  // Zero is tested first because the index is unsigned and would wrap around.
  std::size_t prev = at ? (*at == 0 ? 0 : *at - 1) : v.size() - 1;
  if (at && prev == *at) return false;
  selected_ = v[prev].path;
  return true;
}

bool TreeState::select_first(std::span<const TreeItem> items) {
  auto v = flatten(items, opened_);
  if (v.empty() || selected_ == v.front().path) return false;
  selected_ = v.front().path;
  return true;
}

bool TreeState::select_last(std::span<const TreeItem> items) {
  auto v = flatten(items, opened_);
  if (v.empty() || selected_ == v.back().path) return false;
  selected_ = v.back().path;
  return true;
}

bool TreeState::key_left() {
  if (selected_.empty()) return false;
  // This passes the selection as the path to close; the two lengths are equal, so close does not
  // reassign it.
  if (close(selected_)) return true;
  if (selected_.size() == 1) return false;
  // Dropping the last id gives the parent's path.
  selected_.pop_back();
  return true;
}

const TreeItem* TreeState::selected_item(std::span<const TreeItem> items) const {
  for (const auto& v : flatten(items, opened_)) {
    if (v.path == selected_) return v.item;
  }
  return nullptr;
}

void Tree::layout(Rect area, TreeState& state) const {
  const Rect in = block_ ? block_->inner(area) : area;
  if (in.empty()) return;
  const auto visible = flatten(items_, state.opened_);
  const auto selected = position(visible, state.selected_);
  state.offset_ = scroll_into_view(state.offset_, selected, in.height, visible.size());
}

void Tree::render(Rect area, Buffer& buf, TreeState& state) const {
  // Clipping to the buffer makes the scroll count only rows that can really be drawn.
  layout(area.intersection(buf.area()), state);
  // The const cast picks the drawing overload; without it this function would call itself forever.
  render(area, buf, std::as_const(state));
}

void Tree::render(Rect area, Buffer& buf, const TreeState& state) const {
  const Rect in = render_framed(area, buf, style_, block_);
  if (in.empty()) return;
  const auto visible = flatten(items_, state.opened_);
  const auto selected = position(visible, state.selected_);
  const int symbol_width = text::display_width(highlight_symbol_);
  for (int row = 0; row < in.height; ++row) {
    std::size_t i = state.offset_ + row;
    if (i >= visible.size()) break;
    const auto& v = visible[i];
    const Rect r = in.row(row);
    const bool is_selected = selected && *selected == i;
    int x = r.x;
    if (symbol_width > 0) {
      if (is_selected) buf.set_string(x, r.y, highlight_symbol_, {}, r.width);
      // Unselected rows shift too, so the text stays aligned as the selection moves.
      x += symbol_width;
    }
    // Each level indents by two columns: at depth 2 with a 2-column symbol, the mark starts 6
    // columns in.
    x += 2 * v.depth;
    std::string_view mark = v.item->children.empty()         ? kLeaf
                            : state.opened_.contains(v.path) ? kOpen
                                                             : kClosed;
    // Deep nesting can push x beyond the right edge, so both the mark and the text are checked
    // against it.
    if (x < r.right()) x = buf.set_string(x, r.y, mark, {}, r.right() - x);
    if (x < r.right())
      render_line(buf, Rect{x, r.y, r.right() - x, 1}, v.item->text, Alignment::Left);
    // This runs last so that the highlight covers the symbol, mark and text already drawn.
    if (is_selected) buf.set_style(r, highlight_style_);
  }
}

}  // namespace quire::kit::draw
