#include "pages/select_history/select_history.h"

#include <fmt/format.h>

#include "kit/draw/block.h"
#include "kit/ui/router.h"
#include "pages/routes.h"
#include "theme/theme.h"

namespace quire::pages {

namespace draw = kit::draw;
using kit::ui::Key;

namespace {

struct EntryText {
  std::string title, chapter, source, progress;
};

// Both kinds of history item share the fields read here, so one generic visitor serves them. A
// percent of 12.5 becomes "12.50%" followed by the time of the last reading.
EntryText entry_text(const cache::HistoryItem& item) {
  return std::visit(
      [](const auto& it) {
        EntryText t{
            it.title, it.current_chapter, "本地小说",
            fmt::format("{:.2f}% {}", it.percent, it.last_read_at.format("%Y-%m-%d %H:%M:%S"))};
        // Decided at compile time, so book_source is read only for the network type; the local
        // label set above is replaced.
        if constexpr (std::is_same_v<std::decay_t<decltype(it)>, cache::NetworkHistoryItem>)
          t.source = "书源：" + it.book_source;
        return t;
      },
      item);
}

}  // namespace

SelectHistoryPage::SelectHistoryPage(AppState& ctx)
    : ctx_(ctx),
      list_(
          ctx,
          [this](const components::ListItem<Entry>& item, std::size_t, bool current) {
            const auto& theme = ctx_.theme;
            return components::ItemView{
                5, [&theme, current, text = entry_text(item.value.second)](draw::Buffer& buf,
                                                                           draw::Rect r) {
                  const draw::Style over = current ? theme.selected : draw::Style{};
                  const draw::Style border = current ? theme.selected : theme.basic.border;
                  draw::Block block = draw::Block::bordered().border_style(border);
                  block.render(r, buf);
                  const draw::Rect in = block.inner(r);
                  auto line = [&](int row, const std::string& s, const draw::Style& style,
                                  draw::Alignment a, draw::Rect area) {
                    draw::render_line(buf, area.row(row), draw::Line(s, style.patch(over)), a);
                  };
                  line(0, text.title, theme.basic.text.add(draw::Modifier::BOLD),
                       draw::Alignment::Left, in);
                  line(1, text.chapter, theme.basic.text, draw::Alignment::Left, in);
                  auto halves = draw::split_columns(
                      in.row(2), {draw::Constraint::percentage(50), draw::Constraint::fill()});
                  line(0, text.source, theme.basic.border_info, draw::Alignment::Left, halves[0]);
                  line(0, text.progress, theme.basic.border_info, draw::Alignment::Right,
                       halves[1]);
                }};
          },
          [this](const components::ListItem<Entry>& item) {
            routes::open_history_entry(ctx_.router, item.value.first, item.value.second);
          },
          &cursor_),
      confirm_(ctx, "警告", "确认删除该历史记录吗？"),
      list_shortcuts_(ctx, {{"选择下一个", "J / ▼"},
                            {"选择上一个", "K / ▲"},
                            {"取消选择", "H / ◄"},
                            {"确认选择", "L / ► / Enter"},
                            {"删除选中的历史记录", "D"}}),
      confirm_shortcuts_(ctx, {{"确认删除", "Y"},
                               {"取消删除", "N"},
                               {"切换确定/取消", "◄ / ►"},
                               {"确认选中", "Enter"}}) {
  cursor_.wrap = true;
  list_.set_top_title(components::ListTitle{draw::Line("历史记录")});
  list_.set_empty_message("暂无历史记录");
  // Once per visit, the file as it is now.
  auto& shared = history();
  shared.reset();
  if (auto h = cache::History::load()) shared = std::move(*h);
  refresh_items();
}

void SelectHistoryPage::refresh_items() {
  const auto& shared = history();
  std::vector<components::ListItem<Entry>> items;
  if (shared) {
    items.reserve(shared->histories.size());
    for (const auto& [key, item] : shared->histories) items.push_back({key, Entry{key, item}});
  }
  list_.set_items(std::move(items));
}

std::optional<cache::History>& SelectHistoryPage::history() const {
  return ctx_.history;
}

void SelectHistoryPage::layout(draw::Rect area) {
  const std::size_t position = cursor_.selected ? *cursor_.selected + 1 : 1;
  list_.set_bottom_title(components::ListTitle{
      draw::Line(fmt::format("{}/{} 条", position, list_.items().size())), draw::Alignment::Right});
  list_.set_editing(!confirm_.is_open() && !panel_.is_open());
  list_.layout(area);
}

void SelectHistoryPage::render(kit::ui::Frame& frame, draw::Rect area) const {
  list_.render(frame, area);
  confirm_.render(frame, area);
  if (panel_.is_open())
    (confirm_.is_open() ? confirm_shortcuts_ : list_shortcuts_).render(frame, area);
}

void SelectHistoryPage::delete_selected() {
  auto& shared = history();
  const auto& sel = cursor_.selected;
  if (shared && sel && *sel < shared->histories.size()) {
    shared->histories.erase(shared->histories.begin() + static_cast<std::ptrdiff_t>(*sel));
    cursor_.selected = *sel > 0 ? *sel - 1 : 0;
    (void)shared->save();  // at once; a failure is ignored, as when the value goes away
    refresh_items();
  }
}

bool SelectHistoryPage::on_key(const Key& key) {
  if (confirm_.is_open()) {
    bool used = false;
    if (confirm_.on_key(key, used) == components::ConfirmPrompt::Answer::Confirm) delete_selected();
    if (used) return true;
  }
  if (panel_.on_key(key)) return true;
  if (key.is_either_case('d')) {
    const auto& sel = cursor_.selected;
    if (!confirm_.is_open() && sel && *sel < list_.items().size()) {
      confirm_.open();
    } else {
      confirm_.close();
    }
    return true;
  }
  return list_.on_key(key);
}

}  // namespace quire::pages
