/*
 * Lays out two tables of shortcuts, one above the other, in a modal box, and toggles the panel's
 * visibility by key. The height is settled before the modal opens, and the drawing callback reuses
 * the same decisions to split the box, so both must count borders and headers alike. Visibility
 * lives in the shared focus object, apart from the drawing component, which draws whenever it is
 * asked to.
 */
#include "components/shortcut_info.h"

#include <algorithm>
#include <utility>

#include "components/theme_style.h"
#include "kit/draw/table.h"
#include "text/width.h"

namespace quire::components {

namespace draw = kit::draw;

const std::vector<ShortcutRow>& global_shortcut_rows() {
  // Built on the first call and kept for the rest of the program, so callers may hold the
  // reference.
  static const std::vector<ShortcutRow> rows = {
      {"退出程序", "Q / Ctrl + C"},
      {"后退", "B"},
      {"前进", "G"},
      {"显示/隐藏快捷键信息", "I"},
  };
  return rows;
}

ShortcutInfo::ShortcutInfo(Context& ctx, std::vector<ShortcutRow> rows)
    : ctx_(ctx), rows_(std::move(rows)) {}

void ShortcutInfo::render(kit::ui::Frame& frame, draw::Rect) const {
  // Half the screen high in two equal halves when both tables fit them as closed boxes;
  // otherwise each table gets the rows it needs, within the screen, and on a screen too
  // short for that the bottom edges go so that every row still shows.
  const int page_rows = static_cast<int>(rows_.size());
  const int global_rows = static_cast<int>(global_shortcut_rows().size());
  const int screen = frame.area().height;
  const int half_screen = screen * 50 / 100;
  // A trial split of a one-column area, done only to learn the two heights, including how an odd
  // number of rows is shared out.
  auto equal_halves =
      draw::split_rows(draw::Rect{0, 0, 1, half_screen},
                       {draw::Constraint::percentage(50), draw::Constraint::fill()});
  // The 3 extra rows are the top border, the header and the bottom border.
  const bool equal =
      equal_halves[0].height >= page_rows + 3 && equal_halves[1].height >= global_rows + 3;
  // With 5 page rows and the 4 global ones this is 15. A 24-row screen has halves of 6, too low
  // for the 8 rows the page table needs, so the box becomes 15 high. On 14 rows it takes the whole
  // screen and the tables lose their bottom edges.
  const int whole = page_rows + global_rows + 6;
  const bool roomy = equal || whole <= screen;
  const int height = equal ? half_screen : std::min(screen, whole);
  frame.modal(draw::Constraint::percentage(60), draw::Constraint::length(height),
              [this, equal, roomy, page_rows](kit::ui::Frame& f, draw::Rect box) {
                const auto& theme = ctx_.theme;
                // Without the bottom edge a table needs just 2 rows beyond its entries. The lower
                // table takes what is left.
                const int top = page_rows + (roomy ? 3 : 2);
                auto halves = draw::split_rows(
                    box, {equal ? draw::Constraint::percentage(50) : draw::Constraint::length(top),
                          draw::Constraint::fill()});
                // The widest key of both tables, or the header if wider, sets one shared width, so
                // the key columns line up. Widths are in terminal columns, where a Chinese
                // character takes two.
                int key_width = text::display_width("快捷键");
                for (const std::vector<ShortcutRow>* rows :
                     {&std::as_const(rows_), &global_shortcut_rows()}) {
                  for (const auto& row : *rows)
                    key_width = std::max(key_width, text::display_width(row.key));
                }
                auto table = [&](const char* title, const std::vector<ShortcutRow>& rows,
                                 draw::Rect r) {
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

void ShortcutPanel::set_open(bool open) {
  if (open) {
    ctx_.focus.take(this, kit::ui::Focus::Kind::Overlay);
  } else {
    ctx_.focus.release(this);
  }
}

// The letter toggles the panel even when something else holds the keyboard above it, while Esc is
// left to whichever holder is on top.
bool ShortcutPanel::on_key(const kit::ui::Key& key) {
  if (key.is_either_case('i')) {
    set_open(!is_open());
    return true;
  }
  if (key.code == kit::ui::KeyCode::Esc && ctx_.focus.on_top(this)) {
    set_open(false);
    return true;
  }
  return false;
}

}  // namespace quire::components
