// A collection of synthetic sources, one or more per construct of the collections' dialect,
// imported and then run through every book operation against a site on 127.0.0.1. What each
// source should give is written in the source itself, under the key "expect" (an unknown
// key, kept with the source).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "book_source/book.h"
#include "dialect_site.h"

namespace quire::book_source {
namespace {

using testing::DialectSite;

std::string collection_text(const std::string& base) {
  std::ifstream in(std::string(QUIRE_SOURCE_DIR) + "/tests/fixtures/book_source/collection.json");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // Replaces each "BASE", unlike the single replacement for a one-address fixture. The search
  // restarts at the beginning every time, so it only ends because base does not itself contain
  // "BASE".
  for (std::size_t at; (at = text.find("BASE")) != std::string::npos;) text.replace(at, 4, base);
  return text;
}

// Keeps the array's order. An element that is not a string makes get throw, which fails the test.
std::vector<std::string> strings(const OrderedJson& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.get<std::string>());
  return out;
}

TEST(Collection, ImportCountsReasonsAndMarkers) {
  // No site runs in this test; the address only fills the URLs so that the text can be imported.
  auto r = import_book_source_document(collection_text("http://127.0.0.1:1"));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // The counts must add up, 46 + 3 = 49, and the three reasons below account for one skipped
  // source each.
  EXPECT_EQ(r->summary.headline(), "共 49 个书源：可导入 46 个，已跳过 3 个");
  EXPECT_EQ(r->summary.reason_lines(),
            (std::vector<std::string>{"书源缺少字段 bookSourceUrl (1 个)",
                                      "ruleSearch 缺少字段 bookList (1 个)",
                                      "书源不是 JSON 对象 (1 个)"}));
  for (const auto& s : r->sources) {
    const OrderedJson& expect = s.extra.at("expect");
    // A source without "needs" must report no needs at all, so a marker that appears by mistake
    // fails here too.
    std::vector<std::string> needs =
        expect.contains("needs") ? strings(expect["needs"]) : std::vector<std::string>{};
    EXPECT_EQ(source_needs(s), needs) << s.book_source_name;
    EXPECT_EQ(is_text_source(s), expect.value("text", true)) << s.book_source_name;
    // An explore rule with an empty list rule must not survive the import as a set rule. Left
    // unset, explore_books uses the search rules instead.
    EXPECT_FALSE(s.rule_explore && s.rule_explore->book_list.empty()) << s.book_source_name;
  }
}

class CollectionRun : public ::testing::Test {
 protected:
  DialectSite site;
};

TEST_F(CollectionRun, EverySourceWithoutScriptsWorksThroughTheEngine) {
  auto sources = parse_book_source_document(collection_text(site.base()));
  ASSERT_TRUE(sources.has_value()) << sources.error().text();
  // Counts the sources that get past the skip, so that the loop cannot pass by skipping more than
  // intended.
  std::size_t ran = 0;
  for (const auto& source : *sources) {
    SCOPED_TRACE(source.book_source_name);
    const OrderedJson& expect = source.extra.at("expect");
    // Skips a source only when its needs are exactly this one marker. A source with a different
    // marker, or with more than one, still has to run.
    if (expect.contains("needs") &&
        strings(expect["needs"]) == std::vector<std::string>{"⚠ 需要JS"})
      continue;
    ++ran;
    auto parser = BookSourceParser::create(source);
    ASSERT_TRUE(parser.has_value()) << parser.error().text();

    auto books = parser->search_books("仙", 1, 20);
    ASSERT_TRUE(books.has_value()) << books.error().text();
    std::vector<std::string> names;
    for (const auto& b : *books) names.push_back(b.info.name);
    EXPECT_EQ(names, strings(expect["search"]));
    // Fatal, because front() is called on this list below.
    ASSERT_FALSE(books->empty());

    if (expect.contains("explore")) {
      auto categories = parser->explore_categories();
      ASSERT_TRUE(categories.has_value()) << categories.error().text();
      std::vector<std::string> titles;
      for (const auto& c : *categories) titles.push_back(c.title);
      EXPECT_EQ(titles, strings(expect["explore"]));
      // Opens only the first category that has a URL and then leaves the loop. Headings are passed
      // over, as they have nothing to request.
      for (const auto& c : *categories) {
        if (c.url.empty()) continue;  // a heading
        auto in_category = parser->explore_books(c.url, 1, 20);
        ASSERT_TRUE(in_category.has_value()) << in_category.error().text();
        EXPECT_EQ(in_category->size(), 2u) << c.title;
        break;
      }
    }

    // Has to come before chapter_list on the same parser, which may need the page and the
    // variables this call leaves behind.
    auto info = parser->book_info(books->front().book_url);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->name, expect["info"].get<std::string>());
    EXPECT_EQ(info->author, expect["author"].get<std::string>());
    if (expect.contains("intro")) {
      EXPECT_EQ(info->intro, expect["intro"].get<std::string>());
    }

    auto chapters = parser->chapter_list(*info);
    ASSERT_TRUE(chapters.has_value()) << chapters.error().text();
    std::vector<std::string> titles;
    for (const auto& c : *chapters) titles.push_back(c.name);
    EXPECT_EQ(titles, strings(expect["toc"]));
    ASSERT_FALSE(chapters->empty());

    // The first chapter in reading order, and the one after it.
    std::size_t first = 0;
    // The list may start with the newest chapters, so chapter 1 is found by name and not by
    // position. There is no break, so the last match wins; without a match, first stays 0.
    for (std::size_t i = 0; i < chapters->size(); ++i) {
      if ((*chapters)[i].name == "第1章") first = i;
    }
    // Empty when the chapter is the last one listed. Otherwise it tells chapter_content where the
    // following chapter begins.
    std::string next = first + 1 < chapters->size() ? (*chapters)[first + 1].url : "";
    auto text = parser->chapter_content((*chapters)[first].url, next, {});
    ASSERT_TRUE(text.has_value()) << text.error().text();
    EXPECT_EQ(*text, expect["content"].get<std::string>()) << (*chapters)[first].url;
  }
  // Has to be changed together with the collection when a source that can run is added or removed.
  EXPECT_EQ(ran, 45u);
}

TEST_F(CollectionRun, AMultiPageChapterStopsAtTheNextChapter) {
  auto sources = parse_book_source_document(collection_text(site.base()));
  ASSERT_TRUE(sources.has_value());
  // Points into sources, which has to stay alive and unchanged while this is used.
  const BookSource* paged = nullptr;
  for (const auto& s : *sources)
    if (s.book_source_name == "多页正文") paged = &s;
  ASSERT_NE(paged, nullptr);
  // This parser has not listed any chapters yet, and the first half of the test depends on that.
  auto parser = BookSourceParser::create(*paged);
  ASSERT_TRUE(parser.has_value());
  const std::string c1 = site.base() + "/b/1/c1.html";
  // Without a table of contents the pages go on into the next chapters, each page once.
  auto all = parser->chapter_content(c1);
  ASSERT_TRUE(all.has_value()) << all.error().text();
  EXPECT_NE(all->find("第2章 第一页"), std::string::npos);
  auto paths = site.paths();
  // Sorting puts equal paths side by side for adjacent_find. paths() returned a copy, so the
  // site's own log keeps its order.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end()) << "a page read twice";
  // The site links c1 to c1_2, then c2, c2_2 and so on for any number, so the links never run out.
  // Only the limit on followed pages ends this walk.
  EXPECT_LE(paths.size(), kMaxFollowedPages);
  // After chapter_list, the chapters it listed end the pages, also without the next one given.
  auto info = parser->book_info(site.base() + "/b/1/");
  ASSERT_TRUE(info.has_value());
  // The same parser now knows the chapter URLs, c2.html among them. The walk from c1 therefore
  // ends after c1_2.
  ASSERT_TRUE(parser->chapter_list(*info).has_value());
  auto one = parser->chapter_content(c1);
  ASSERT_TRUE(one.has_value()) << one.error().text();
  EXPECT_EQ(*one, "第1章 第一页\n正文一\n第1章 第二页");
}

}  // namespace
}  // namespace quire::book_source
