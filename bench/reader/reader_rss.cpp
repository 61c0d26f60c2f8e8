// Reads a generated 50 MB GBK novel through the real local-novel page at 200x60: opens it
// (detection, no cache), goes to chapter 2450 and reads on through 200 chapters (a
// 300 KB one among them), paging down in each, and prints the process's peak resident set in MB.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "../local_novel/corpus.h"
#include "kit/ui/test_driver.h"
#include "pages/local_novel/local_novel.h"
#include "theme/theme.h"

namespace {

long status_kb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0 && line[n] == ':') return std::stol(line.substr(n + 1));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quire;
  if (argc == 3 && std::string(argv[1]) == "generate") {
    bench::write_gbk_novel(argv[2], 50u << 20, 5000, 2550, 300u << 10);
    return 0;
  }
  if (argc != 3 || std::string(argv[1]) != "read") {
    std::fprintf(stderr, "usage: reader_rss generate|read FILE\n");
    return 2;
  }
  kit::ui::TestDriver driver(200, 60);
  theme::ThemeConfig theme = theme::ThemeConfig::default_theme();
  kit::ui::Focus focus;
  std::optional<cache::History> history;
  std::optional<book_source::BookSourceCache> book_sources;
  kit::ui::Router router("/local-novel");
  pages::AppState ctx{{driver.loop(), theme, focus}, router, history, book_sources};
  const std::string path = argv[2];
  pages::ReadNovelPage page(ctx, [path] { return pages::open_local_novel(path); });
  driver.mount(page);
  if (!driver.wait_until([&] { return page.novel() || page.error(); }, std::chrono::minutes(2)) ||
      page.error()) {
    std::fprintf(stderr, "open failed\n");
    return 1;
  }
  using kit::ui::Key;
  using kit::ui::KeyCode;
  const auto loaded = [&] { return driver.wait_until([&] { return !page.content_loading(); }); };
  // To chapter 2450 through the selector's index filter, then on chapter by chapter.
  driver.press(Key::character(U's'));
  for (char32_t c : std::u32string(U"$2450")) driver.press(Key::character(c));
  driver.press(Key::named(KeyCode::Enter));
  driver.press(Key::named(KeyCode::Enter));
  if (!loaded()) return 1;
  for (int i = 0; i < 200; ++i) {
    for (int k = 0; k < 10; ++k) driver.press(Key::named(KeyCode::PageDown));
    driver.press(Key::named(KeyCode::Right));
    if (!loaded()) return 1;
  }
  std::printf("%.2f %zu\n", static_cast<double>(status_kb("VmHWM")) / 1024.0, page.chapter_index());
  return 0;
}
