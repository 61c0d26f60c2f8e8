/*
 * Drives the local novel page by keys through visits to real files in a temporary home, and checks
 * what lasts from one visit to the next: the chosen split, the place in the text, the cache file
 * and the history entry. Fixture::read() is one visit; it destroys the page and runs after_page()
 * before it returns, so the files can be checked after it, and a second read() of the same path
 * shows what was kept. The generated texts have known counts of chapters and lines, from which the
 * expected numbers follow.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../novel/test_util.h"
#include "cache/history.h"
#include "kit/ui/router.h"
#include "kit/ui/test_driver.h"
#include "novel/local_novel.h"
#include "page_fixture.h"
#include "pages/local_novel/local_novel.h"
#include "pages/routes.h"
#include "theme/theme.h"

namespace quire::pages {
namespace {

namespace fs = std::filesystem;
using kit::ui::KeyCode;
using novel::testing::gbk;
using novel::testing::read_file;
using novel::testing::write_file;

struct Fixture : testing::PageFixture {
  Fixture() : PageFixture(100, 30, routes::kHome) {}
  // Opens `path` through the route, runs `use`, leaves the page.
  template <class F>
  void read(const fs::path& path, F use) {
    router.navigate(routes::kLocalNovel, path);
    {
      auto page = make_local_novel_page(ctx);
      driver.mount(*page);
      // If the page never loads, this returns from read() alone: use and after_page() are skipped
      // and the test goes on. An ASSERT inside use returns from that lambda alone, so after_page()
      // still runs.
      ASSERT_TRUE(driver.wait_until([&] { return page->novel() || page->error(); }));
      use(*page);
    }
    after_page();
  }
};

// A preface and four chapters of 80 lines. The preface gets no entry of its own but goes into
// chapter 0 together with 第1章, so index 2 is 第3章.
std::string chapters_text() {
  std::string s = "序言\n前言的文字\n";
  for (int i = 1; i <= 4; ++i) {
    s += "第" + std::to_string(i) + "章 标题" + std::to_string(i) + "\n";
    for (int l = 0; l < 80; ++l)
      s += "正文" + std::to_string(i) + "之" + std::to_string(l) + "行\n";
  }
  return s;
}

// Four chapters of three sections each: the default splits it into chapters.
std::string sections_text() {
  std::string s;
  for (int c = 1; c <= 4; ++c) {
    s += "第" + std::to_string(c) + "章 卷" + std::to_string(c) + "\n";
    for (int n = 1; n <= 3; ++n) {
      s += "第" + std::to_string(n) + "节 段" + std::to_string(c) + "-" + std::to_string(n) + "\n";
      for (int l = 0; l < 30; ++l) s += "正文" + std::to_string(c) + "-" + std::to_string(n) + "\n";
    }
  }
  return s;
}

TEST(LocalNovelPage, RSplitsAgainByAChosenPatternKeepsThePlaceAndTheNextOpening) {
  Fixture f;
  const fs::path file = f.home.root() / "sections.txt";
  write_file(file, sections_text());
  f.read(file, [&](ReadNovelPage& page) {
    ASSERT_EQ(page.selector()->filtered().size(), 4u);
    EXPECT_FALSE(page.selector()->notice());
    // Chapter 3 ("第3章"), then back to the selector.
    f.driver.press('j');
    f.driver.press('j');
    f.driver.press(KeyCode::Enter);
    ASSERT_TRUE(f.driver.wait_until([&] { return !page.content_loading(); }));
    f.driver.press(KeyCode::Tab);
    f.driver.press('r');
    ASSERT_NE(page.heading_menu(), nullptr);
    EXPECT_TRUE(f.driver.shows("重新分章"));
    EXPECT_TRUE(f.driver.shows("第…回"));
    // A typed pattern that does not compile is refused with its message.
    for (int i = 0; i < 6; ++i) f.driver.press('j');  // the last entry, 自定义…
    f.driver.press(KeyCode::Enter);
    ASSERT_TRUE(page.heading_menu()->typing());
    f.type("第(");
    f.driver.press(KeyCode::Enter);
    EXPECT_NE(page.heading_menu(), nullptr) << "a bad pattern changes nothing";
    EXPECT_EQ(page.selector()->filtered().size(), 4u);
    f.driver.press(KeyCode::Esc);  // back to the list
    f.driver.press(KeyCode::Esc);  // closed
    EXPECT_EQ(page.heading_menu(), nullptr);
    // 第…节: twelve sections. The place was the line "第3章 卷3", which now ends the
    // section before 3-1: the reader stays in that one.
    f.driver.press('r');
    f.driver.press('j');  // from the default down to 第…回, then 第…节
    f.driver.press('j');
    f.driver.press(KeyCode::Enter);
    // The new split and the text of the section are waited for together, as the checks below read
    // both.
    ASSERT_TRUE(
        f.driver.wait_until([&] { return !page.resplitting() && !page.content_loading(); }));
    ASSERT_EQ(page.selector()->filtered().size(), 12u) << f.driver.screen();
    // Section n of chapter c has index (c - 1) times 3 plus n - 1, so 段2-3 is 3 + 2 = 5, the index
    // the second visit finds. The line 第3章 卷3 stands after its text and before the heading of
    // 段3-1, so it falls into that section.
    EXPECT_EQ(page.novel()->current_chapter()->title, "第3节 段2-3");
    EXPECT_NE(page.content()->find("第3章 卷3"), std::string::npos);
    ASSERT_TRUE(page.selector()->notice());
    EXPECT_EQ(*page.selector()->notice(), "已按「第…节」分章，共 12 节；按 r 更改");
    EXPECT_TRUE(f.driver.shows("已按「第…节」分章")) << f.driver.screen();
    // Wrapped to the selector's width, not cut: its second row ends it.
    const auto lines = f.driver.lines();
    // The loop stops one short of the end, so that lines[row + 1] exists even when the notice is
    // not found.
    std::size_t row = 0;
    while (row + 1 < lines.size() && lines[row].find("已按") == std::string::npos) ++row;
    EXPECT_EQ(lines[row + 1].find(" 改 "), 0u) << f.driver.screen();
  });
  f.read(file, [&](ReadNovelPage& page) {
    EXPECT_EQ(page.selector()->filtered().size(), 12u) << "the next opening keeps the split";
    EXPECT_EQ(page.chapter_index(), 5u);
    EXPECT_TRUE(f.driver.shows("已按「第…节」分章"));
  });
}

TEST(LocalNovelPage, LeavingWritesTheCacheAndHistoryAndReopeningResumes) {
  Fixture f;
  const fs::path file = f.home.root() / "books" / "小说.txt";
  // Stored as GBK bytes, so the page has to detect the encoding, which the cache file then names.
  write_file(file, gbk(chapters_text()));
  double percent = 0;
  f.read(file, [&](ReadNovelPage& page) {
    EXPECT_TRUE(f.driver.shows("序言"));  // chapter 0 holds the preface
    for (int i = 0; i < 2; ++i) f.driver.press('j');
    f.driver.press(KeyCode::Enter);
    ASSERT_TRUE(f.driver.wait_until([&] { return !page.content_loading(); }));
    EXPECT_EQ(page.chapter_index(), 2u);
    for (int i = 0; i < 4; ++i) f.driver.press(KeyCode::PageDown);
    percent = page.line_percent();
  });
  // Guards the resume check below, which would prove little if the place were still 0.
  ASSERT_GT(percent, 0);
  const auto canonical = fs::canonical(file);
  const auto caches = (f.home.data_dir() / "local");
  ASSERT_TRUE(fs::is_directory(caches));
  ASSERT_EQ(std::distance(fs::directory_iterator(caches), fs::directory_iterator()), 1);
  const auto cache = read_file(fs::directory_iterator(caches)->path());
  EXPECT_NE(cache.find("\"encoding\": \"GBK\""), std::string::npos) << cache;
  EXPECT_NE(cache.find("\"current_chapter\": 2"), std::string::npos) << cache;

  const auto saved = *cache::History::load();
  ASSERT_EQ(saved.histories.size(), 1u);
  // The key is the canonical path, which is why the spelling with ".." below leads to the same
  // entry.
  EXPECT_EQ(saved.histories[0].first, canonical.string());
  const auto& item = std::get<cache::LocalHistoryItem>(saved.histories[0].second);
  EXPECT_EQ(item.title, "小说.txt");
  EXPECT_EQ(item.current_chapter, "第3章 标题3");
  // Chapter index 2 of 4 gives 50; the place within the chapter, above 0 here, does not move it.
  EXPECT_DOUBLE_EQ(item.percent, 50.0);

  // Through another spelling of the path: the same cache file and entry.
  f.read(file.parent_path() / ".." / "books" / "小说.txt", [&](ReadNovelPage& page) {
    auto* local = dynamic_cast<novel::LocalNovel*>(page.novel().get());
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(local->opened_from_cache());
    EXPECT_EQ(page.chapter_index(), 2u);
    EXPECT_DOUBLE_EQ(page.line_percent(), percent);
    EXPECT_EQ(page.reader().scroll(), 20u);
    EXPECT_TRUE(f.driver.shows("正文3之19行"));
  });
  EXPECT_EQ(cache::History::load()->histories.size(), 1u);
}

TEST(LocalNovelPage, WithoutHeadingsAndUndecodable) {
  Fixture f;
  const fs::path plain = f.home.root() / "plain.txt";
  std::string text;
  for (int l = 0; l < 60; ++l) text += "没有标题的一行" + std::to_string(l) + "\n";
  write_file(plain, text);
  f.read(plain, [&](ReadNovelPage& page) {
    // Without a heading there are no chapters and the whole text is the content, so the progress
    // follows the lines alone: 1.0 on the page becomes 100 in the history.
    EXPECT_TRUE(f.driver.shows("暂无章节"));
    EXPECT_NE(f.driver.lines()[0].find("┐┌────"), std::string::npos)
        << f.driver.lines()[0];  // no title
    EXPECT_TRUE(f.driver.shows("没有标题的一行0"));
    // Tab moves the keys from the selector to the text, where End goes to the last line.
    f.driver.press(KeyCode::Tab);
    f.driver.press(KeyCode::End);
    EXPECT_TRUE(f.driver.shows("没有标题的一行59"));
    EXPECT_TRUE(f.driver.shows("100.00%"));
    EXPECT_DOUBLE_EQ(page.line_percent(), 1.0);
  });
  const auto saved = *cache::History::load();
  ASSERT_EQ(saved.histories.size(), 1u);
  const auto& item = std::get<cache::LocalHistoryItem>(saved.histories[0].second);
  EXPECT_EQ(item.current_chapter, "");
  EXPECT_DOUBLE_EQ(item.percent, 100.0);

  const fs::path bad = f.home.root() / "bad.txt";
  // The length 7 counts the bytes a, b, 80, ff, ff, c3 and 28; being odd, it is no whole number of
  // UTF-16 units either.
  write_file(bad, std::string("ab\x80\xff\xff\xc3\x28", 7));  // neither UTF-8 nor GBK
  f.read(bad, [&](ReadNovelPage& page) {
    EXPECT_EQ(page.error(), "加载失败:无法识别编码（已尝试 UTF-8、GBK、UTF-16）");
    EXPECT_EQ(page.novel(), nullptr);
  });
  // The one entry and the one cache file are those of plain.txt: a failed opening adds neither.
  EXPECT_EQ(cache::History::load()->histories.size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator((f.home.data_dir() / "local")),
                          fs::directory_iterator()),
            1);
}

}  // namespace
}  // namespace quire::pages
