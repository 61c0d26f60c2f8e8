/*
 * Draws the start menu, a large title above a short list of destinations, and opens the chosen
 * one. The entries sit in one table that both render and open_selected index, so its order is the
 * order on screen. on_key moves selected_, which may be empty, and Enter sends the matching path
 * to the router.
 */
#include "pages/home/home.h"

#include <array>
#include <filesystem>

#include "cache/history.h"
#include "components/theme_style.h"
#include "kit/draw/big_text.h"
#include "kit/draw/list.h"
#include "pages/routes.h"
#include "theme/theme.h"

namespace quire::pages {

namespace draw = kit::draw;
using kit::ui::Key;
using kit::ui::KeyCode;

namespace {

// One menu row: the text shown and the route it opens.
struct Entry {
  const char* label;
  const char* path;
};
constexpr std::array<Entry, 4> kEntries = {{
    {"本地小说", routes::kSelectFile},
    {"网络小说", routes::kBookSource},
    {"历史记录", routes::kSelectHistory},
    {"主题设置", routes::kThemeSetting},
}};

}  // namespace

HomePage::HomePage(AppState& ctx)
    : ctx_(ctx),
      shortcuts_(ctx, {{"选择下一个", "J / ▼"}, {"选择上一个", "K / ▲"}, {"确认选择", "Enter"}}) {}

void HomePage::render(kit::ui::Frame& frame, draw::Rect area) const {
  const auto& theme = ctx_.theme;
  // Full-size letters when there is room, half-height ones otherwise.
  const draw::PixelSize size =
      area.height >= 20 ? draw::PixelSize::Full : draw::PixelSize::HalfHeight;
  const int title_h = draw::BigText::height(size);
  const int list_h = static_cast<int>(kEntries.size());
  // Title, gap, subtitle, gap and list: a title of 8 rows makes 8 + 3 + 4 = 15.
  const int total = title_h + 1 + 1 + 1 + list_h;
  // Centred vertically: 15 rows in a height of 31 start 8 rows down. In a lower area the offset
  // stays 0 and the height is cut to what there is.
  const draw::Rect content{area.x, area.y + std::max(0, (area.height - total) / 2), area.width,
                           std::min(area.height, total)};
  auto rows =
      draw::split_rows(content, {draw::Constraint::length(title_h), draw::Constraint::length(1),
                                 draw::Constraint::length(1), draw::Constraint::length(1),
                                 draw::Constraint::length(list_h)});
  frame.render(
      draw::BigText("Quire").pixel_size(size).alignment(draw::Alignment::Center).style(theme.logo),
      rows[0]);
  draw::render_line(frame.buffer(), rows[2], draw::Line(kSubtitle, theme.basic.text),
                    draw::Alignment::Center);

  std::vector<draw::Line> items;
  for (const auto& e : kEntries)
    items.push_back(draw::Line(e.label).aligned(draw::Alignment::Center));
  // Drawing takes a temporary state built from selected_, as render is const; the selection itself
  // changes only in on_key.
  draw::ListState state{selected_, 0};
  const draw::Rect list_area =
      draw::centered(rows[4], draw::Constraint::length(20), draw::Constraint::length(list_h));
  frame.render(
      draw::List(std::move(items)).style(theme.basic.text).highlight_style(theme.highlight),
      list_area, state);

  if (help_.is_open()) shortcuts_.render(frame, area);
}

bool HomePage::on_key(const Key& key) {
  // While the help is open, every key is consumed and the menu stays as it is.
  if (help_.on_key(key) || help_.is_open()) return true;
  const std::size_t last = kEntries.size() - 1;
  if (key.code == KeyCode::Up || key.is('k')) {
    // The first Up with nothing selected goes to the last entry, index 3, and the first Down to
    // index 0. After that the ends hold: Up at 0 stays at 0 and Down at 3 stays at 3.
    selected_ = selected_ ? (*selected_ == 0 ? 0 : *selected_ - 1) : last;
    return true;
  }
  if (key.code == KeyCode::Down || key.is('j')) {
    selected_ = selected_ ? std::min(*selected_ + 1, last) : 0;
    return true;
  }
  if (key.code == KeyCode::Enter) {
    open_selected();
    return true;
  }
  return false;
}

void HomePage::open_selected() {
  // Guards the dereference below: Enter pressed before any selection does nothing.
  if (!selected_) return;
  auto& router = ctx_.router;
  const Entry& e = kEntries[*selected_];
  if (e.path == routes::kSelectFile) {
    const auto& history = ctx_.history;
    // The file browser is given the remembered folder when the history is loaded and has one;
    // otherwise it is opened below without any state.
    if (history && history->local_path) {
      router.navigate(e.path, std::filesystem::path(*history->local_path));
      return;
    }
  }
  router.navigate(e.path);
}

}  // namespace quire::pages
