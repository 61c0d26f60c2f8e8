/*
 * Moves cursors and the visible window of framed lists, and draws only the entries in that window.
 * layout runs first: it lets follow_cursor adjust the stored offset_ until the cursor's entry is
 * in view. render is const and draws from that offset through draw_entries, so a cursor change
 * scrolls the view only after the next layout. Entries come through a view callback that gives a
 * height and a draw function. Select has its own cursor rules, apart from ListCursor.
 */
#include "components/list_select.h"

#include <algorithm>

#include "components/theme_style.h"
#include "kit/draw/paragraph.h"
#include "theme/theme.h"

namespace quire::components {

namespace draw = kit::draw;
using kit::ui::Key;
using kit::ui::KeyCode;

// An index past the end, as after the list shrank, goes to the last entry: with len 3, 7 becomes
// 2. With nothing selected the first entry is taken.
void ListCursor::up() {
  if (len == 0) return;
  if (!selected || *selected >= len) {
    selected = selected ? len - 1 : 0;
  } else if (*selected == 0) {
    if (wrap) selected = len - 1;
  } else {
    --*selected;
  }
}

void ListCursor::down() {
  if (len == 0) return;
  if (!selected) {
    selected = 0;
  } else if (*selected + 1 >= len) {
    selected = wrap ? 0 : len - 1;
  } else {
    ++*selected;
  }
}

namespace detail {

// A repeated true keeps the running indicator instead of building a new one.
void ListFrame::set_loading(bool loading) {
  if (loading && !loading_view_) {
    loading_view_ = std::make_unique<Loading>(ctx_, loading_tip_);
  } else if (!loading) {
    loading_view_.reset();
  }
}

void ListFrame::set_loading_tip(std::string tip) {
  if (tip == loading_tip_) return;
  loading_tip_ = std::move(tip);
  if (loading_view_) loading_view_ = std::make_unique<Loading>(ctx_, loading_tip_);
}

draw::Block ListFrame::block() const {
  const auto& theme = ctx_.theme;
  draw::Block block = framed(theme.basic);
  if (top_title_) block.title(top_title_->line, top_title_->alignment);
  if (bottom_title_) block.title_bottom(bottom_title_->line, bottom_title_->alignment);
  return block;
}

void ListFrame::layout(draw::Rect area, std::size_t count, std::optional<std::size_t> cursor,
                       const std::function<ItemView(std::size_t)>& view) {
  // The offset survives loading, so the view can return to its place; an empty list resets it.
  if (loading_view_) return;
  if (count == 0) {
    offset_ = 0;
    return;
  }
  follow_cursor(block().inner(area), count, cursor, offset_, view);
}

void ListFrame::render(kit::ui::Frame& frame, draw::Rect area, std::size_t count,
                       const std::function<ItemView(std::size_t)>& view) const {
  const auto& theme = ctx_.theme;
  const draw::Rect inner = draw::render_framed(area, frame.buffer(), {}, block());
  if (inner.empty()) return;
  if (loading_view_) {
    loading_view_->render(frame, inner);
    return;
  }
  if (count == 0) {
    const draw::Rect box =
        draw::centered(inner, draw::Constraint::percentage(50), draw::Constraint::length(5));
    draw::Paragraph para(empty_message_, theme.empty);
    para.alignment(draw::Alignment::Center).wrap();
    const int rows = static_cast<int>(std::min<std::size_t>(para.line_count(box.width), 5));
    para.render(draw::Rect{box.x, box.y + (box.height - rows) / 2, box.width, rows},
                frame.buffer());
    return;
  }
  draw_entries(frame.buffer(), inner, count, offset_, view);
}

void follow_cursor(draw::Rect area, std::size_t count, std::optional<std::size_t> cursor,
                   std::size_t& offset, const std::function<ItemView(std::size_t)>& view) {
  if (count == 0 || area.empty()) return;
  offset = std::min(offset, count - 1);
  if (!cursor) return;
  // A height below 1 counts as 1, so the walk below calls view at most area.height times.
  auto height_of = [](const ItemView& v) { return std::max(1, v.height); };
  const std::size_t c = std::min(*cursor, count - 1);
  if (c < offset) {
    offset = c;
    return;
  }
  // The lowest first entry that still shows the cursor's entry whole, looking no further
  // back than the current first entry: the view moves only when it must.
  std::size_t lo = c;
  // With 10 rows, entries 3 high, offset 0 and the cursor on 5, the walk takes 5, 4 and 3 (9 rows)
  // and stops at 2, which would need 12, so offset becomes 3.
  int used = 0;
  for (std::size_t i = c;; --i) {
    const int h = height_of(view(i));
    // The cursor's own entry is accepted even when taller than the area; its top is then shown.
    if (used + h > area.height && i != c) break;
    used += h;
    lo = i;
    // Stopping at offset also keeps the unsigned i from wrapping below 0.
    if (i == offset || used >= area.height) break;
  }
  offset = std::max(offset, lo);
}

void draw_entries(draw::Buffer& buf, draw::Rect area, std::size_t count, std::size_t offset,
                  const std::function<ItemView(std::size_t)>& view) {
  if (count == 0 || area.empty()) return;
  offset = std::min(offset, count - 1);
  auto height_of = [](const ItemView& v) { return std::max(1, v.height); };
  int y = area.y;
  for (std::size_t i = offset; i < count && y < area.bottom(); ++i) {
    ItemView v = view(i);
    const int h = height_of(v);
    const draw::Rect r{area.x, y, area.width, h};
    if (v.draw) {
      if (r.bottom() <= area.bottom()) {
        v.draw(buf, r);
      } else {
        // Cut by the bottom edge: drawn whole aside, its top rows copied in.
        draw::Buffer scratch(r);
        // The scratch buffer covers the same coordinates and starts with the cells already in buf,
        // so cells the entry leaves untouched keep their content.
        for (int row = y; row < area.bottom(); ++row)
          for (int x = area.x; x < area.right(); ++x) scratch.at(x, row) = buf.at(x, row);
        v.draw(scratch, r);
        for (int row = y; row < area.bottom(); ++row)
          for (int x = area.x; x < area.right(); ++x) buf.at(x, row) = scratch.at(x, row);
      }
    }
    y += h;
  }
}

}  // namespace detail

Select::Select(Context& ctx, OnSelect on_select, std::optional<std::size_t>* state)
    : ctx_(ctx),
      on_select_(std::move(on_select)),
      frame_(ctx),
      selected_(state ? state : &own_selected_) {}

ItemView Select::view(std::size_t i) const {
  const auto& theme = ctx_.theme;
  const auto& sel = *selected_;
  const bool current = sel && *sel == i;
  return ItemView{1, [this, &theme, i, current](draw::Buffer& buf, draw::Rect r) {
                    const draw::Style& style = current ? theme.selected : theme.basic.text;
                    buf.set_style(r, style);
                    draw::render_line(buf, r, draw::Line(items_[i].label), draw::Alignment::Left,
                                      style);
                  }};
}

void Select::layout(draw::Rect area) {
  auto& sel = *selected_;
  // While the list is empty the index is kept, so a selection can outlast a moment without items.
  if (sel && !items_.empty() && *sel >= items_.size()) sel = items_.size() - 1;
  frame_.layout(area, items_.size(), sel, [this](std::size_t i) { return view(i); });
}

void Select::render(kit::ui::Frame& frame, draw::Rect area) const {
  frame_.render(frame, area, items_.size(), [this](std::size_t i) { return view(i); });
}

bool Select::on_key(const Key& key) {
  if (!editing_) return false;
  auto& sel = *selected_;
  const std::size_t n = items_.size();
  if (key.code == KeyCode::Up || key.is('k')) {
    if (!sel) {
      if (n) sel = n - 1;
    } else {
      // Clamps a stale index before stepping: with 3 entries, 7 counts as 2 and Up gives 1.
      const std::size_t at = n ? std::min(*sel, n - 1) : *sel;
      sel = at > 0 ? at - 1 : at;
    }
    return true;
  }
  if (key.code == KeyCode::Down || key.is('j')) {
    if (!sel) {
      // On an empty list this still selects 0; Enter checks the range before using it.
      sel = 0;
    } else if (n) {
      sel = std::min(*sel + 1, n - 1);
    }
    return true;
  }
  if (key.code == KeyCode::Enter) {
    if (sel && *sel < n) {
      // The copy stays valid if the callback calls set_items.
      const Item copy = items_[*sel];
      if (on_select_) on_select_(copy);
    }
    return true;
  }
  return false;
}

}  // namespace quire::components
