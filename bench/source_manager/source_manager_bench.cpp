// Importing a document of 1,000 book sources (read, parse, document rules), and one full
// frame (build and diff) of the manager's list of 1,000 sources at 200x60.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "book_source/book_source_cache.h"
#include "kit/term/frame_writer.h"
#include "kit/ui/loop.h"
#include "kit/ui/router.h"
#include "pages/book_source/book_source.h"
#include "theme/theme.h"

namespace {

using namespace quire;
namespace bs = book_source;
namespace fs = std::filesystem;

// The same index gives the same source. Names and URLs are unique per index, while `i % 7` spreads
// the sources over seven groups: 0, 7 and 14 share one.
bs::BookSource source(int i) {
  bs::BookSource s;
  s.book_source_group = "分组" + std::to_string(i % 7);
  s.book_source_name = "书源" + std::to_string(i) + " 笔趣阁";
  s.book_source_url = "https://www" + std::to_string(i) + ".example.invalid";
  s.last_update_time = 1700000000000ULL + static_cast<std::uint64_t>(i) * 1000;
  s.search_url = "/search?q={{key}}&page={{page}}";
  s.explore_url =
      R"([{"title":"玄幻","url":"/c/1/{{page}}"},{"title":"都市","url":"/c/2/{{page}}"}])";
  s.header = R"({"User-Agent":"Mozilla/5.0"})";
  // The values fill the struct by position, so reordering its fields would silently move rules to
  // other fields. The last two are left empty.
  s.rule_book_info = {"@css:h1@text",
                      "@css:.author@text",
                      "@css:img@src",
                      "@css:.intro@text",
                      "@css:.kind@text",
                      "@css:.last a@text",
                      "@css:a.toc@href",
                      "",
                      ""};
  // Copies `rule_book_info`, so it has to come after that is filled in; the explore rules then
  // copy this one.
  s.rule_search = {"@css:div.result", "@css:a@href", s.rule_book_info};
  s.rule_explore = s.rule_search;
  s.rule_toc = {"@css:#list dd", "@css:a@text", "@css:a@href", ""};
  s.rule_content = bs::RuleContentOne{"@css:#content@textNodes##广告.*"};
  return s;
}

// The local static writes the file once per process, even when the benchmark function is called
// again to settle its iteration count. The process id keeps parallel runs from sharing a file.
fs::path document_file() {
  static const fs::path path = [] {
    fs::path p =
        fs::temp_directory_path() / ("quire-bench-sources-" + std::to_string(::getpid()) + ".json");
    bs::OrderedJson doc = bs::OrderedJson::array();
    for (int i = 0; i < 1000; ++i) doc.push_back(bs::book_source_to_json(source(i)));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anyone can read the path.
    std::ofstream(p) << doc.dump(2);
    return p;
  }();
  return path;
}

void BM_Import1000Sources(benchmark::State& state) {
  // Fetched before the loop so that generating and writing the document stays out of the timing.
  const fs::path path = document_file();
  for (auto _ : state) {
    auto r = pages::load_source_document(path.string());
    // A document that parses but yields fewer or more than 1,000 sources also counts as a failure.
    if (!r || r->size() != 1000) state.SkipWithError("the document did not read");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Import1000Sources)->Unit(benchmark::kMillisecond);

void BM_SourceList1000Frame(benchmark::State& state) {
  kit::ui::Loop loop;
  theme::ThemeConfig theme = theme::ThemeConfig::default_theme();
  kit::ui::Focus focus;
  kit::ui::Router router("/book-source");
  std::optional<cache::History> history;
  std::optional<bs::BookSourceCache> cache = bs::BookSourceCache{};
  for (int i = 0; i < 1000; ++i) cache->book_sources.push_back(source(i));
  pages::AppState ctx{{loop, theme, focus}, router, history, cache};
  pages::BookSourcePage page(ctx);

  kit::draw::Buffer buf(kit::draw::Rect{0, 0, 200, 60});
  kit::term::FrameWriter writer(kit::term::ColorMode::TrueColor);
  kit::ui::Loop::draw(page, buf);
  // The output is dropped on purpose: this call gives the writer a first full frame, so the timed
  // diffs hold only what a key press changes.
  writer.diff(buf);
  // True while the highlight is at the lower of its two positions, so the next key is Up.
  // Alternating keeps it from travelling through the list, however many iterations run.
  bool down = true;
  for (auto _ : state) {
    // Down and up again near the end of the list, as a user moving the highlight.
    page.on_key(kit::ui::Key::named(down ? kit::ui::KeyCode::Up : kit::ui::KeyCode::Down));
    down = !down;
    // The page must be drawn into the buffer before the diff, which compares the buffer with the
    // frame written last.
    kit::ui::Loop::draw(page, buf);
    std::string out = writer.diff(buf);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SourceList1000Frame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
