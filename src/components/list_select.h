#pragma once
// The list selectors: ListSelect (one entry confirmed, the cursor wraps), MultiListSelect
// (entries ticked with Space, confirmed together) and Select (one-row labels, the cursor
// stops at the ends).
//
// Each is a framed list in the theme's "basic" border style with optional titles on the
// top and bottom edges. Inside it shows the loading indicator while `loading` is set, the
// empty message when there are no entries, or the entries. Only the entries in view are
// built and drawn, so the cost of a frame does not grow with the number of entries. The
// view moves only when the entry under the cursor would leave it, and then just far
// enough to show it whole (at the top when moving up, at the bottom when moving down).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "components/context.h"
#include "components/loading.h"
#include "kit/draw/text.h"

namespace quire::components {

template <class T>
struct ListItem {
  std::string label;
  T value;
};

// The cursor of ListSelect and MultiListSelect. A page may own it and hand it to the
// list (to show or restore the position); otherwise the list owns one that wraps.
struct ListCursor {
  std::optional<std::size_t> selected;
  std::size_t len = 0;  // the number of entries, refreshed on every draw
  bool wrap = true;

  // Up or k / Down or j.
  void up();
  void down();
};

struct ListTitle {
  kit::draw::Line line;
  kit::draw::Alignment alignment = kit::draw::Alignment::Left;
};

// What a page draws for one entry: its height in rows and a function that draws it into
// a rectangle of that height.
struct ItemView {
  int height = 1;
  std::function<void(kit::draw::Buffer&, kit::draw::Rect)> draw;
};

namespace detail {

// What the three lists share: the frame, the loading and empty states, and the view
// that follows the cursor.
class ListFrame {
 public:
  explicit ListFrame(Context& ctx) : ctx_(ctx) {}

  void set_top_title(std::optional<ListTitle> t) { top_title_ = std::move(t); }
  void set_bottom_title(std::optional<ListTitle> t) { bottom_title_ = std::move(t); }
  void set_loading(bool loading);
  void set_loading_tip(std::string tip);
  void set_empty_message(std::string message) { empty_message_ = std::move(message); }
  bool loading() const { return loading_view_ != nullptr; }
  // The first entry in view.
  std::size_t offset() const { return offset_; }

  // Moves the view the least that shows the cursor's entry. `view(i)` is asked only for
  // the entries near the view.
  void layout(kit::draw::Rect area, std::size_t count, std::optional<std::size_t> cursor,
              const std::function<ItemView(std::size_t)>& view);
  // Draws the frame and what is inside it.
  void render(kit::ui::Frame& frame, kit::draw::Rect area, std::size_t count,
              const std::function<ItemView(std::size_t)>& view) const;

 private:
  kit::draw::Block block() const;

  Context& ctx_;
  std::optional<ListTitle> top_title_, bottom_title_;
  std::string loading_tip_;
  std::string empty_message_;
  std::unique_ptr<Loading> loading_view_;  // while loading; its timer stops with it
  std::size_t offset_ = 0;
};

// Moves `offset` (the first entry in view of `area`) the least that shows the cursor's
// entry whole (or its top, when it is taller than the area).
void follow_cursor(kit::draw::Rect area, std::size_t count, std::optional<std::size_t> cursor,
                   std::size_t& offset, const std::function<ItemView(std::size_t)>& view);
// Draws the entries from `offset` in `area`; an entry cut by the bottom edge shows its top
// rows.
void draw_entries(kit::draw::Buffer& buf, kit::draw::Rect area, std::size_t count,
                  std::size_t offset, const std::function<ItemView(std::size_t)>& view);

}  // namespace detail

// The shared body of ListSelect and MultiListSelect.
template <class T>
class ListBase : public kit::ui::Component {
 public:
  using Item = ListItem<T>;

  // `state` (optional) is the page's cursor, which must outlive the list.
  ListBase(Context& ctx, ListCursor* state) : frame_(ctx), cursor_(state ? state : &own_cursor_) {}

  void set_items(std::vector<Item> items) {
    items_ = std::move(items);
    cursor_->len = items_.size();
  }
  const std::vector<Item>& items() const { return items_; }
  // Keys are taken only while editing.
  void set_editing(bool editing) { editing_ = editing; }
  bool editing() const { return editing_; }
  void set_top_title(std::optional<ListTitle> t) { frame_.set_top_title(std::move(t)); }
  void set_bottom_title(std::optional<ListTitle> t) { frame_.set_bottom_title(std::move(t)); }
  void set_loading(bool loading) { frame_.set_loading(loading); }
  void set_loading_tip(std::string tip) { frame_.set_loading_tip(std::move(tip)); }
  void set_empty_message(std::string message) { frame_.set_empty_message(std::move(message)); }
  ListCursor& cursor() { return *cursor_; }
  const ListCursor& cursor() const { return *cursor_; }
  std::size_t offset() const { return frame_.offset(); }

  void layout(kit::draw::Rect area) override {
    cursor_->len = items_.size();
    frame_.layout(area, items_.size(), cursor_->selected,
                  [this](std::size_t i) { return view(i); });
  }
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override {
    frame_.render(frame, area, items_.size(), [this](std::size_t i) { return view(i); });
  }

 protected:
  virtual ItemView view(std::size_t i) const = 0;
  // Up/k and Down/j; true when the key was one of them.
  bool move(const kit::ui::Key& key) {
    if (key.code == kit::ui::KeyCode::Up || key.is('k')) {
      cursor_->len = items_.size();
      cursor_->up();
      return true;
    }
    if (key.code == kit::ui::KeyCode::Down || key.is('j')) {
      cursor_->len = items_.size();
      cursor_->down();
      return true;
    }
    return false;
  }
  // The entry under the cursor, if any.
  const Item* current() const {
    const auto& s = cursor_->selected;
    return s && *s < items_.size() ? &items_[*s] : nullptr;
  }

  std::vector<Item> items_;
  detail::ListFrame frame_;
  ListCursor own_cursor_;
  ListCursor* cursor_;
  bool editing_ = true;
};

// One entry is confirmed with Enter.
template <class T>
class ListSelect : public ListBase<T> {
 public:
  using Item = ListItem<T>;
  // (entry, index, under the cursor) -> what to draw.
  using RenderItem = std::function<ItemView(const Item&, std::size_t, bool)>;
  using OnSelect = std::function<void(const Item&)>;

  ListSelect(Context& ctx, RenderItem render_item, OnSelect on_select, ListCursor* state = nullptr)
      : ListBase<T>(ctx, state),
        render_item_(std::move(render_item)),
        on_select_(std::move(on_select)) {}

  bool on_key(const kit::ui::Key& key) override {
    if (!this->editing_) return false;
    if (this->move(key)) return true;
    if (key.code == kit::ui::KeyCode::Enter) {
      if (const Item* item = this->current()) {
        const Item copy = *item;  // the action may replace the entries
        if (on_select_) on_select_(copy);
      }
      return true;
    }
    return false;
  }

 protected:
  ItemView view(std::size_t i) const override {
    const auto& s = this->cursor_->selected;
    return render_item_(this->items_[i], i, s && *s == i);
  }

 private:
  RenderItem render_item_;
  OnSelect on_select_;
};

// Entries are ticked and unticked with Space; Enter confirms the ticked values (in list
// order; an empty list when none is ticked).
template <class T>
class MultiListSelect : public ListBase<T> {
 public:
  using Item = ListItem<T>;
  // (entry, index, under the cursor, ticked) -> what to draw.
  using RenderItem = std::function<ItemView(const Item&, std::size_t, bool, bool)>;
  using OnSelect = std::function<void(std::vector<T>)>;

  MultiListSelect(Context& ctx, RenderItem render_item, OnSelect on_select,
                  ListCursor* state = nullptr)
      : ListBase<T>(ctx, state),
        render_item_(std::move(render_item)),
        on_select_(std::move(on_select)) {}

  const std::set<std::size_t>& ticked() const { return ticked_; }
  void clear_ticked() { ticked_.clear(); }

  bool on_key(const kit::ui::Key& key) override {
    if (!this->editing_) return false;
    if (this->move(key)) return true;
    if (key.is(U' ')) {
      const auto& s = this->cursor_->selected;
      if (s && *s < this->items_.size() && !ticked_.erase(*s)) ticked_.insert(*s);
      return true;
    }
    if (key.code == kit::ui::KeyCode::Enter) {
      std::vector<T> values;
      for (std::size_t i : ticked_)
        if (i < this->items_.size()) values.push_back(this->items_[i].value);
      if (on_select_) on_select_(std::move(values));
      return true;
    }
    return false;
  }

 protected:
  ItemView view(std::size_t i) const override {
    const auto& s = this->cursor_->selected;
    return render_item_(this->items_[i], i, s && *s == i, ticked_.contains(i));
  }

 private:
  RenderItem render_item_;
  OnSelect on_select_;
  std::set<std::size_t> ticked_;
};

// Labels on one row each, the one under the cursor in the theme's "selected" style. Up
// with nothing selected selects the last entry; the cursor stops at both ends.
class Select : public kit::ui::Component {
 public:
  using Item = ListItem<std::string>;
  using OnSelect = std::function<void(const Item&)>;

  // `state` (optional) is the page's selected index, which must outlive the list.
  Select(Context& ctx, OnSelect on_select, std::optional<std::size_t>* state = nullptr);

  void set_items(std::vector<Item> items) { items_ = std::move(items); }
  const std::vector<Item>& items() const { return items_; }
  void set_editing(bool editing) { editing_ = editing; }
  void set_top_title(std::optional<ListTitle> t) { frame_.set_top_title(std::move(t)); }
  void set_bottom_title(std::optional<ListTitle> t) { frame_.set_bottom_title(std::move(t)); }
  void set_loading(bool loading) { frame_.set_loading(loading); }
  void set_loading_tip(std::string tip) { frame_.set_loading_tip(std::move(tip)); }
  void set_empty_message(std::string message) { frame_.set_empty_message(std::move(message)); }
  std::optional<std::size_t>& selected() { return *selected_; }
  std::size_t offset() const { return frame_.offset(); }

  void layout(kit::draw::Rect area) override;
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

 private:
  ItemView view(std::size_t i) const;

  Context& ctx_;
  OnSelect on_select_;
  std::vector<Item> items_;
  detail::ListFrame frame_;
  std::optional<std::size_t> own_selected_;
  std::optional<std::size_t>* selected_;
  bool editing_ = true;
};

}  // namespace quire::components
