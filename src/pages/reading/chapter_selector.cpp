/*
 * Filters a list of chapter titles and reports the chosen chapter. Each filter change goes through
 * refilter, which rebuilds the rows and the highlight together. The list is given a pointer to
 * selected_, so both work on one highlight. Layout has to come before render, because it places
 * the children and sets the counter text.
 */
#include "pages/reading/chapter_selector.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "kit/draw/layout.h"
#include "novel/chapter_filter.h"
#include "text/wrap.h"

namespace quire::pages {

namespace draw = kit::draw;
using components::ValidationStatus;

// The callbacks capture this and the list receives the address of selected_, so the object must
// stay where it was built.
ChapterSelector::ChapterSelector(components::Context& ctx, std::vector<novel::ChapterTitle> titles,
                                 std::size_t current, std::function<void(std::size_t)> on_choose)
    : titles_(std::move(titles)),
      current_(current),
      on_choose_(std::move(on_choose)),
      search_(ctx, components::SearchInputProps{
                       .value = {},
                       .placeholder = kPlaceholder,
                       .validate =
                           [](const std::string& text) {
                             auto check = novel::check_chapter_search(text);
                             return std::pair{
                                 check.valid ? ValidationStatus::Valid : ValidationStatus::Invalid,
                                 check.message};
                           },
                       .on_submit =
                           [this](const std::string& text) {
                             apply_filter(text);
                             return true;
                           },
                       .on_clear = [this] { apply_filter({}); },
                       .clear_on_escape = true,
                   }),
      list_(
          ctx,
          [this](const components::Select::Item& item) {
            // The value is the decimal index written by refilter, not a row: the first row of a
            // filtered list may well pass 12.
            std::size_t index = 0;
            std::from_chars(item.value.data(), item.value.data() + item.value.size(), index);
            if (on_choose_) on_choose_(index);
          },
          &selected_),
      theme_(ctx.theme) {
  list_.set_top_title(components::ListTitle{draw::Line(kTitle)});
  refilter({}, current);
}

void ChapterSelector::apply_filter(std::string filter) {
  refilter(std::move(filter), current_);
}

void ChapterSelector::refilter(std::string filter, std::optional<std::size_t> chapter) {
  filter_ = std::move(filter);
  filtered_ = novel::filter_chapters(titles_, filter_);
  std::vector<components::Select::Item> items;
  items.reserve(filtered_.size());
  // An old row could lie past the end of the new list, so the highlight is worked out afresh.
  selected_.reset();
  for (std::size_t row = 0; row < filtered_.size(); ++row) {
    const auto& t = filtered_[row];
    items.push_back({t.title, std::to_string(t.index)});
    // Compares the chapter's own index, as it need not equal the row.
    if (filter_.empty() && chapter && t.index == *chapter) selected_ = row;
  }
  // Covers a filtered list and a current chapter that is not found; with no rows the highlight
  // stays empty.
  if (!selected_ && !filtered_.empty()) selected_ = 0;
  list_.set_items(std::move(items));
  list_.set_empty_message(filter_.empty() ? "暂无章节" : "无匹配章节");
}

void ChapterSelector::set_active(bool active) {
  active_ = active;
  search_.props().enabled = active;
  list_.set_editing(active);
}

std::string ChapterSelector::counter() const {
  const std::size_t row =
      selected_ ? std::min(*selected_, filtered_.empty() ? 0 : filtered_.size() - 1) : 0;
  // Rows count from 0 inside and from 1 on screen, so row 2 of 120 reads "3/120".
  return fmt::format("{}/{}", row + 1, filtered_.size());
}

std::array<draw::Rect, 3> ChapterSelector::areas(draw::Rect area) const {
  // The notice wraps to the width: two lines at most.
  const int notice_rows =
      notice_ ? static_cast<int>(std::min<std::size_t>(
                    2, text::wrap_lines(*notice_, std::max(1, area.width - 1)).size()))
              : 0;
  // The list takes what is left: a height of 20 with a one-line notice splits into 3, 1 and 16.
  const auto rows =
      draw::split_rows(area, {draw::Constraint::length(3), draw::Constraint::length(notice_rows),
                              draw::Constraint::fill()});
  return {rows[0], rows[1], rows[2]};
}

void ChapterSelector::layout(draw::Rect area) {
  const auto [search, notice, list] = areas(area);
  search_.layout(search);
  // Set here because render is const; the highlight may have moved since the last frame.
  list_.set_bottom_title(components::ListTitle{draw::Line(counter()), draw::Alignment::Right});
  list_.layout(list);
}

void ChapterSelector::render(kit::ui::Frame& frame, draw::Rect area) const {
  // The same split as in layout, so the children are drawn where they were placed.
  const auto [search, notice, list] = areas(area);
  search_.render(frame, search);
  if (notice_ && !notice.empty()) {
    const auto lines = text::wrap_lines(*notice_, std::max(1, notice.width - 1));
    for (int row = 0; row < notice.height && row < static_cast<int>(lines.size()); ++row) {
      frame.buffer().set_string(notice.x + 1, notice.y + row, lines[row], theme_.basic.border_info,
                                notice.width - 1);
    }
  }
  list_.render(frame, list);
}

bool ChapterSelector::on_key(const kit::ui::Key& key) {
  if (!active_) return false;
  // While text is typed the search box comes first, or the list could take letters meant for it.
  // Otherwise the list has first pick.
  if (search_.editing()) return search_.on_key(key);
  if (list_.on_key(key)) return true;
  return search_.on_key(key);
}

}  // namespace quire::pages
