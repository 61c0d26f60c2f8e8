// chapter_list over a generated 3,000-chapter table of contents (about 300 KB of HTML) with
// CSS rules, and the same list by XPath rules (each run parses the page once; the XPath one
// also copies the parse for libxml2). `--emit DIR` writes the page and the extracted chapters (name
// TAB url per line) for the comparison script instead of timing.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "book_source/book.h"

namespace qb = quire::book_source;

namespace {

constexpr int kChapters = 3000;

// Builds the same bytes on each call, since nothing in it is random, so the page written by --emit
// and the page timed by the benchmark are identical.
std::string make_page() {
  static const char* words[] = {"少年", "剑客", "山门", "风雪", "归来", "长夜",
                                "星河", "旧梦", "青云", "破晓", "孤城", "远行"};
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>目录</title></head><body>\n"
      "<div class=\"header\"><a href=\"/\">首页</a> &gt; <a href=\"/book/12345/\">书名</a></div>\n"
      "<div id=\"list\"><dl><dt>《书名》正文卷</dt>\n";
  for (int i = 1; i <= kChapters; ++i) {
    // The three multipliers vary the words while the number keeps each title distinct. For i = 1
    // the indexes are 1, 7, 5 and 3, giving 第1章 剑客旧梦长夜之风雪 with the link /book/12345/1000001.html.
    std::string title = "第" + std::to_string(i) + "章 " + words[i % 12] + words[(i * 7) % 12] +
                        words[(i * 5) % 12] + "之" + words[(i * 3) % 12];
    page += "<dd class=\"chapter\"><a href=\"/book/12345/" + std::to_string(1000000 + i) +
            ".html\">" + title + "</a></dd>\n";
  }
  page += "</dl></div><div class=\"footer\">&copy; 示例</div></body></html>\n";
  return page;
}

qb::BookSource make_source(const std::string& base, bool xpath) {
  qb::BookSource s;
  s.book_source_name = "bench";
  s.book_source_url = base;
  s.rule_book_info.name = "@css:title@text";
  if (xpath) {
    s.rule_toc.chapter_list = "//div[@id='list']//dd";
    s.rule_toc.chapter_name = "@XPath:a";
    s.rule_toc.chapter_url = "@XPath:a/@href";
  } else {
    s.rule_toc.chapter_list = "@css:#list dd";
    s.rule_toc.chapter_name = "@css:a@text";
    s.rule_toc.chapter_url = "@css:a@href";
  }
  return s;
}

// A parser that has fetched the page with book_info from a loopback server, so chapter_list
// works on the kept page and no request is timed.
qb::BookSourceParser prepared_parser(const std::string& page, bool xpath = false) {
  httplib::Server server;
  server.Get("/book", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html; charset=utf-8");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto parser =
      qb::BookSourceParser::create(make_source("http://127.0.0.1:" + std::to_string(port), xpath));
  if (!parser) {
    std::fprintf(stderr, "create: %s\n", parser.error().what());
    std::exit(1);
  }
  auto info = parser->book_info("/book");
  server.stop();
  t.join();
  if (!info) {
    std::fprintf(stderr, "book_info: %s\n", info.error().what());
    std::exit(1);
  }
  return std::move(*parser);
}

void BM_ChapterList3000(benchmark::State& state, bool xpath) {
  static const std::string page = make_page();
  auto parser = prepared_parser(page, xpath);
  std::size_t count = 0;
  for (auto _ : state) {
    auto chapters = parser.chapter_list(qb::BookInfo{});
    if (!chapters) {
      state.SkipWithError(chapters.error().what());
      return;
    }
    count = chapters->size();
    benchmark::DoNotOptimize(chapters);
  }
  state.counters["chapters"] = static_cast<double>(count);
  state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK_CAPTURE(BM_ChapterList3000, css, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChapterList3000, xpath, true)->Unit(benchmark::kMillisecond);

int emit(const std::string& dir) {
  const std::string page = make_page();
  std::ofstream(dir + "/toc.html", std::ios::binary) << page;
  auto parser = prepared_parser(page);
  auto chapters = parser.chapter_list(qb::BookInfo{});
  if (!chapters) {
    std::fprintf(stderr, "chapter_list: %s\n", chapters.error().what());
    return 1;
  }
  // Chapter URLs are resolved against the page; bs4 gives them as written (a path).
  auto path = [](const std::string& url) { return url.substr(url.find("/book/")); };
  std::ofstream out(dir + "/quire.tsv", std::ios::binary);
  for (const auto& c : *chapters) out << c.name << '\t' << path(c.url) << '\n';
  // The same chapters by XPath (another server: only the paths are compared).
  auto by_xpath = prepared_parser(page, true).chapter_list(qb::BookInfo{});
  bool same = by_xpath && by_xpath->size() == chapters->size();
  for (std::size_t i = 0; same && i < chapters->size(); ++i) {
    same = (*by_xpath)[i].name == (*chapters)[i].name &&
           path((*by_xpath)[i].url) == path((*chapters)[i].url);
  }
  if (!same) {
    std::fprintf(stderr, "chapter_list by XPath differs from the CSS one\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--emit") == 0) return emit(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
