#include "components/shortcut_info.h"

#include "components/theme_style.h"
#include "kit/draw/table.h"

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
  frame.modal(draw::Constraint::percentage(60), draw::Constraint::percentage(50),
              [this](kit::ui::Frame& f, draw::Rect box) {
                const auto& theme = ctx_.get<theme::ThemeConfig>();
                auto halves = draw::split_rows(box, {draw::Constraint::percentage(50), draw::Constraint::fill()});
                auto table = [&](const char* title, const std::vector<ShortcutRow>& rows, draw::Rect r) {
                  std::vector<std::vector<draw::Line>> cells;
                  for (const auto& row : rows) cells.push_back({draw::Line(row.description), draw::Line(row.key)});
                  draw::Table(std::move(cells), {draw::Constraint::percentage(50), draw::Constraint::fill()})
                      .header({draw::Line("描述"), draw::Line("快捷键")}, to_draw(theme.highlight))
                      .block(framed(theme.basic).title(draw::Line(title)))
                      .render(r, f.buffer());
                };
                table("当前页", rows_, halves[0]);
                table("全局", global_shortcut_rows(), halves[1]);
              });
}

}  // namespace quire::components
