// One full frame (build and diff) of a ListSelect of 10,000 three-line entries at
// 200x60 with the cursor on the last entry, as a page draws it on every key.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "components/list_select.h"
#include "kit/draw/block.h"
#include "kit/term/frame_writer.h"
#include "kit/ui/loop.h"
#include "theme/theme.h"

namespace {

using namespace quire;
namespace draw = kit::draw;

struct Book {
  std::string name, author, url;
};

std::vector<components::ListItem<Book>> books(int n) {
  std::vector<components::ListItem<Book>> items;
  items.reserve(n);
  for (int i = 0; i < n; ++i) {
    Book b{"第" + std::to_string(i) + "部 山河远阔人间星河", "作者" + std::to_string(i % 97),
           "https://example.invalid/book/" + std::to_string(i)};
    items.push_back({b.name, std::move(b)});
  }
  return items;
}

// A three-line entry: the name, the author, the address, in a page's own styles.
components::ItemView render_book(const theme::ThemeConfig& theme,
                                 const components::ListItem<Book>& item, std::size_t,
                                 bool current) {
  return {3, [&theme, &book = item.value, current](draw::Buffer& buf, draw::Rect r) {
            const draw::Style over = current ? theme.highlight : draw::Style{};
            draw::render_line(buf, r.row(0), draw::Line(book.name, theme.basic.text.patch(over)),
                              draw::Alignment::Left);
            draw::render_line(buf, r.row(1), draw::Line("作者: " + book.author, theme.detail_info),
                              draw::Alignment::Left);
            draw::render_line(buf, r.row(2),
                              draw::Line("网址: " + book.url, theme.basic.border_info),
                              draw::Alignment::Left);
          }};
}

void BM_List10kFrame(benchmark::State& state) {
  kit::ui::Loop loop;
  theme::ThemeConfig theme = theme::ThemeConfig::default_theme();
  kit::ui::Focus focus;
  components::Context ctx{loop, theme, focus};
  components::ListCursor cursor;
  components::ListSelect<Book> list(
      ctx,
      [&](const components::ListItem<Book>& item, std::size_t i, bool current) {
        return render_book(theme, item, i, current);
      },
      nullptr, &cursor);
  list.set_items(books(10000));
  list.set_top_title(components::ListTitle{draw::Line("搜索结果")});
  draw::Buffer buf(draw::Rect{0, 0, 200, 60});
  kit::term::FrameWriter writer(kit::term::ColorMode::TrueColor);
  cursor.selected = 9999;
  kit::ui::Loop::draw(list, buf);
  writer.diff(buf);
  bool up = true;
  for (auto _ : state) {
    // Alternate between the last two entries, as Up and Down do.
    cursor.selected = up ? 9998 : 9999;
    up = !up;
    kit::ui::Loop::draw(list, buf);
    std::string out = writer.diff(buf);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_List10kFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
