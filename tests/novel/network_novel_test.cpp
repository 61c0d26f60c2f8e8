/*
 * Drives a network novel against a fixture HTTP site and a temporary home. A novel is built by
 * from_result or from_cache, its details are fetched and set, load reads the table of contents,
 * and then chapters can be chosen, read and finished. finish_reading writes a JSON file named
 * after the MD5 of the book URL and returns the matching history entry. The tests check what
 * happens when a step is skipped and what a later from_cache gets back from that file.
 */
#include "novel/network_novel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../book_source/fixture_site.h"
#include "cache/data_dir.h"
#include "support/temp_home.h"

namespace quire::novel {
namespace {

namespace fs = std::filesystem;
namespace bs = book_source;
using bs::testing::FixtureSite;
using bs::testing::read_fixture;

// googletest builds a new fixture for each test, so neither cache files nor the site's request log
// carry over. home_ is initialised from temp_ and must stay declared after it.
class NetworkNovelTest : public ::testing::Test {
 protected:
  bs::BookSource source(const std::string& name = "本地测试站") const {
    std::string text = read_fixture("site_source.json");
    // Points the source at the running site. If the text lost its BASE marker, find would return
    // npos and replace would throw std::out_of_range.
    text.replace(text.find("BASE"), 4, site_.base());
    auto doc = bs::parse_book_source_document(text);
    // Not an ASSERT, because those macros cannot be used in a function that returns a value.
    EXPECT_TRUE(doc.has_value());
    bs::BookSource s = doc->front();
    s.book_source_name = name;
    return s;
  }
  bs::BookSourceParser parser(const bs::BookSource& s) const {
    return *bs::BookSourceParser::create(s);
  }
  static bs::BookListItem book(const std::string& url = "/book/2") {
    bs::BookListItem b;
    b.book_url = url;
    b.info.name = "凡人修仙传";
    b.info.author = "忘语";
    return b;
  }
  // Details, then the table of contents, as the detail and read pages do.
  static void open(NetworkNovel& n) {
    // A failed assertion returns from this helper, not from the calling test. The details must be
    // set before load, which otherwise fails with "book_info is none".
    auto info = n.fetch_details();
    ASSERT_TRUE(info) << info.error().text();
    n.set_details(*info);
    auto loaded = n.load();
    ASSERT_TRUE(loaded) << loaded.error().text();
  }
  nlohmann::ordered_json cache_file(const std::string& url) const {
    // A missing file yields empty text, which makes parse throw. ordered_json keeps the keys in
    // file order, so a test can check that order.
    std::ifstream in(*cache::network_cache_path(url));
    std::stringstream ss;
    ss << in.rdbuf();
    return nlohmann::ordered_json::parse(ss.str());
  }

  test_support::TempHome temp_;
  const fs::path home_ = temp_.home();
  FixtureSite site_;
};

TEST_F(NetworkNovelTest, ChaptersNeedTheDetailsFirstThenComeFromTheTableOfContents) {
  auto n = NetworkNovel::from_result(book(), parser(source()));
  EXPECT_FALSE(n->records_progress());
  auto early = n->load();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().text(), "book_info is none");
  EXPECT_EQ(n->chapter_titles().error().text(), kNoChapterInfo);
  open(*n);
  EXPECT_TRUE(n->records_progress());
  auto titles = n->chapter_titles();
  ASSERT_TRUE(titles);
  ASSERT_EQ(titles->size(), 2u);
  EXPECT_EQ((*titles)[1].title, "第二章 七玄门");
  ASSERT_TRUE(n->set_chapter(1));
  auto text = n->content().join();
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "第12章\n正文");  // one line per paragraph
  EXPECT_EQ(n->set_chapter(2).error().text(), kChapterMissing);
  const std::size_t before = site_.seen().size();
  ASSERT_TRUE(n->load());  // loaded once: nothing fetched again
  EXPECT_EQ(site_.seen().size(), before);
}

TEST_F(NetworkNovelTest, FinishingWritesTheCacheFileThenTheHistoryEntry) {
  auto n = NetworkNovel::from_result(book(), parser(source()));
  open(*n);
  const auto read_at = *cache::DateTime::parse_rfc3339("2024-05-01T08:30:00Z");
  auto entry = n->finish_reading(1, 0.25, read_at);
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(entry->key, "/book/2");
  const auto& item = std::get<cache::NetworkHistoryItem>(entry->item);
  EXPECT_EQ(item.current_chapter, "第二章 七玄门");
  // Index 1 of 2 chapters gives 50; the 0.25 within the chapter is stored on its own as
  // line_percent.
  EXPECT_EQ(item.percent, 50.0);
  EXPECT_EQ(item.title, "凡人修仙传");
  EXPECT_EQ(item.book_source, "本地测试站");
  const auto j = cache_file("/book/2");
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"book_url", "author", "cover_url", "intro", "kind",
                                      "last_chapter", "name", "toc_url", "word_count",
                                      "book_source_url", "book_source_name", "current_chapter",
                                      "current_chapter_name", "line_percent", "chapter_percent"}));
  EXPECT_EQ(j["current_chapter"], 1);
  EXPECT_EQ(j["current_chapter_name"], "第二章 七玄门");
  EXPECT_EQ(j["line_percent"], 0.25);
  EXPECT_EQ(j["chapter_percent"], 50.0);
  EXPECT_EQ(j["name"], "凡人修仙传");  // the result's values, not the fetched details
  EXPECT_EQ(j["kind"], "");
  EXPECT_TRUE(fs::path(*cache::network_cache_path("/book/2")).filename() ==
              cache::md5_hex("/book/2") + ".json");
}

TEST_F(NetworkNovelTest, ChapterPercentIsTheIndexOverTheCount) {
  // Four chapters, the third current.
  auto n = NetworkNovel::from_result(book("/four"), parser(source()));
  // Both routes have to be in place before open, which requests the book page and then the table
  // it links to.
  site_.server().Get("/four", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<meta property="og:title" content="四章"><p class="author">a</p>
      <a class="toc" href="/four/toc">t</a>)",
                    "text/html");
  });
  site_.server().Get("/four/toc", [](const httplib::Request&, httplib::Response& res) {
    std::string li;
    for (int i = 1; i <= 4; ++i)
      li += "<li data-c='{\"u\":\"/chapter/" + std::to_string(i) + "\"}'>第" + std::to_string(i) +
            "章</li>";
    res.set_content("<ul class=\"list\">" + li + "</ul>", "text/html");
  });
  open(*n);
  // Index 2 of 4 gives 50 and index 3 gives 75, so even the last chapter stays below 100.
  auto entry = n->finish_reading(2, 0, cache::DateTime::now());
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(std::get<cache::NetworkHistoryItem>(entry->item).percent, 50.0);
  entry = n->finish_reading(3, 0, cache::DateTime::now());
  EXPECT_EQ(std::get<cache::NetworkHistoryItem>(entry->item).percent, 75.0);
  EXPECT_EQ(cache_file("/four")["chapter_percent"], 75.0);
}

TEST_F(NetworkNovelTest, ReopeningFromTheCacheRestoresThePositionAResultStartsAtZero) {
  {
    // The inner block destroys this novel, leaving the file as the link to the one opened next.
    auto n = NetworkNovel::from_result(book(), parser(source()));
    open(*n);
    ASSERT_TRUE(n->finish_reading(1, 0.5, cache::DateTime::now()));
  }
  // Both sources come from one document and differ in name alone. The matching one stands second,
  // so taking the first, or comparing addresses without names, would pick the wrong one.
  auto again = NetworkNovel::from_cache("/book/2", {source("别的站"), source()});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ((*again)->current_chapter_index(), 1u);
  EXPECT_EQ((*again)->line_percent(), 0.5);
  EXPECT_FALSE((*again)->details());  // details and chapters are fetched again
  EXPECT_FALSE((*again)->has_chapters());
  EXPECT_EQ((*again)->source_name(), "本地测试站");
  // A result list ignores the cache file.
  auto fresh = NetworkNovel::from_result(book(), parser(source()));
  EXPECT_EQ(fresh->current_chapter_index(), 0u);
  EXPECT_EQ(fresh->line_percent(), 0.0);
  // The source is gone, or was imported again under another name.
  auto gone = NetworkNovel::from_cache("/book/2", {source("改名后")});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "book source not found");
  // The source would match, but no file was written for this URL. That is an error, not a novel
  // starting at zero.
  auto missing = NetworkNovel::from_cache("/book/never", {source()});
  ASSERT_FALSE(missing);
}

TEST_F(NetworkNovelTest, TwoSourcesWithOneBookUrlShareOneFileTheLastWins) {
  for (const char* name : {"甲站", "乙站"}) {
    // The file name depends on the book URL and not on the source, so the second pass replaces
    // what the first one wrote.
    auto n = NetworkNovel::from_result(book(), parser(source(name)));
    open(*n);
    ASSERT_TRUE(n->finish_reading(0, 0.1, cache::DateTime::now()));
  }
  // Equality with a default-constructed iterator would mean an empty directory. The path is
  // spelled out by hand, so moving the cache directory fails this test.
  EXPECT_EQ(fs::directory_iterator(home_ / ".novel" / "network") == fs::directory_iterator(),
            false);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home_ / ".novel" / "network"))
    ++files;
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(cache_file("/book/2")["book_source_name"], "乙站");
}

TEST_F(NetworkNovelTest, AnEmptyTableOfContentsCannotBeFinished) {
  site_.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<meta property="og:title" content="空"><p class="author">a</p>
      <a class="toc" href="/empty/toc">t</a>)",
                    "text/html");
  });
  site_.server().Get("/empty/toc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<ul class=\"list\"></ul>", "text/html");
  });
  auto n = NetworkNovel::from_result(book("/empty"), parser(source()));
  open(*n);
  // An empty table still counts as loaded, but index 0 has no chapter behind it, so finishing
  // fails. A local novel without headings differs: it can be finished, using the position in the
  // text.
  EXPECT_TRUE(n->records_progress());
  auto entry = n->finish_reading(0, 0, cache::DateTime::now());
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().text(), kCurrentChapterMissing);
  // A failed finish must leave no file, or from_cache could later restore a position that has no
  // chapter.
  EXPECT_FALSE(fs::exists(*cache::network_cache_path("/empty")));
}

}  // namespace
}  // namespace quire::novel
