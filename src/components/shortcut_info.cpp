#include "components/shortcut_info.h"

#include <algorithm>
#include <utility>

#include "components/theme_style.h"
#include "kit/draw/table.h"
#include "text/width.h"

namespace quire::components {

namespace draw = kit::draw;

const std::vector<ShortcutRow>& global_shortcut_rows() {
  static const std::vector<ShortcutRow> rows = {
      {"退出程序", "Q / Ctrl + C"},
      {"后退", "B"},
      {"前进", "G"},
      {"显示/隐藏快捷键信息", "I"},
  };
  return rows;
}

ShortcutInfo::ShortcutInfo(kit::ui::Context& ctx, std::vector<ShortcutRow> rows)
    : ctx_(ctx), rows_(std::move(rows)) {}

void ShortcutInfo::render(kit::ui::Frame& frame, draw::Rect) {
  // Half the screen high, or taller when that would cut rows off (a short screen).
  const std::size_t most = std::max(rows_.size(), global_shortcut_rows().size());
  const int needed = 2 * (static_cast<int>(most) + 2);
  const int height = std::max(frame.area().height * 50 / 100, needed);
  frame.modal(
      draw::Constraint::percentage(60), draw::Constraint::length(height),
      [this, most](kit::ui::Frame& f, draw::Rect box) {
        const auto& theme = ctx_.get<theme::ThemeConfig>();
        auto halves =
            draw::split_rows(box, {draw::Constraint::percentage(50), draw::Constraint::fill()});
        // Full frames when both tables fit inside them; on short screens the
        // bottom edges go, so that every row still shows.
        bool roomy = halves[0].height >= static_cast<int>(most) + 3;
        const int page_rows = static_cast<int>(rows_.size());
        const int global_rows = static_cast<int>(global_shortcut_rows().size());
        if (halves[0].height < page_rows + 2 || halves[1].height < global_rows + 2) {
          // Equal halves would cut rows off (many page rows on a short screen): each
          // table gets the rows it needs instead.
          roomy = false;
          halves = draw::split_rows(
              box, {draw::Constraint::length(page_rows + 2), draw::Constraint::fill()});
        }
        int key_width = text::display_width("快捷键");
        for (const std::vector<ShortcutRow>* rows :
             {&std::as_const(rows_), &global_shortcut_rows()}) {
          for (const auto& row : *rows)
            key_width = std::max(key_width, text::display_width(row.key));
        }
        auto table = [&](const char* title, const std::vector<ShortcutRow>& rows, draw::Rect r) {
          std::vector<std::vector<draw::Line>> cells;
          for (const auto& row : rows)
            cells.push_back({draw::Line(row.description), draw::Line(row.key)});
          draw::Block block = framed(theme.basic).title(draw::Line(title));
          if (!roomy)
            block.borders(draw::borders::TOP | draw::borders::LEFT | draw::borders::RIGHT);
          draw::Table(std::move(cells),
                      {draw::Constraint::fill(), draw::Constraint::length(key_width)})
              .header({draw::Line("描述"), draw::Line("快捷键")}, theme.highlight)
              .block(std::move(block))
              .render(r, f.buffer());
        };
        table("当前页", rows_, halves[0]);
        table("全局", global_shortcut_rows(), halves[1]);
      });
}

}  // namespace quire::components
