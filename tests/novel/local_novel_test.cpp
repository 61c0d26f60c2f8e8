/*
 * Exercises opening a local text novel, moving through it, leaving it and opening it again, on
 * real files under a temporary home. Leaving goes through finish_reading, which writes a JSON
 * record named after the MD5 of the canonical path and returns a history entry. A later open
 * either takes chapters and position from that record or detects them from the text, and
 * opened_from_cache tells which. Chapter offsets are bytes of the encoded file, so the sample
 * texts fix the numbers expected here.
 */
#include <gtest/gtest.h>

#include "cache/data_dir.h"
#include "cache/json_file.h"
#include "novel/local_novel.h"
#include "support/temp_home.h"
#include "test_util.h"
#include "text/utf8.h"

namespace quire::novel {
namespace {

using namespace testing;

// Five chapters after a preface, in GBK.
std::string five_chapters() {
  // In GBK the preface takes 3 bytes, two for the character and one for the newline. A chapter
  // takes 19: a 12-byte heading line and a 7-byte body line. Counting from 0, chapter i starts at
  // 3 + 19 * i, so changing a word here shifts the offsets the tests expect.
  std::string s = "序\n";
  for (const char* n : {"一", "二", "三", "四", "五"})
    s += std::string("第") + n + "章 标题\n正文" + n + "\n";
  return gbk(s);
}

std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  // Adds 1 for a regular file and 0 for anything else, without entering subdirectories. The
  // iterator throws if the directory does not exist, so a missing cache directory fails the test
  // instead of counting as zero.
  for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

TEST(LocalNovelCache, RoundTripThroughAnotherRelativePath) {
  test_support::TempHome home;
  write_file(home.root() / "books" / "novel.txt", five_chapters());
  fs::create_directories(home.root() / "other");
  fs::current_path(home.root() / "books");

  // The bare name depends on the working directory set just above. The record must still be filed
  // under the canonical path, or the second opening from another directory would not find it.
  auto first = LocalNovel::from_path("novel.txt").join();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE((*first)->opened_from_cache());
  ASSERT_EQ((*first)->chapters().size(), 5u);
  ASSERT_TRUE((*first)->set_chapter(3));
  const auto read_at = cache::DateTime::now();
  auto entry = (*first)->finish_reading(3, 0.5, read_at);
  ASSERT_TRUE(entry) << entry.error().text();
  const std::string canonical = (home.root() / "books" / "novel.txt").string();
  EXPECT_EQ(entry->key, fs::canonical(canonical).string());
  // The percentage is the chapter index over the count: 3 / 5 gives 60. The 0.5 within the chapter
  // goes into the record but does not move this figure.
  EXPECT_EQ(entry->item,
            cache::HistoryItem(cache::LocalHistoryItem{"第四章 标题", read_at, 60.0, "novel.txt"}));
  ASSERT_EQ(files_in((home.data_dir() / "local")), 1u);
  auto cache_file = *cache::local_cache_path(canonical);
  EXPECT_EQ(cache_file.filename().string(),
            cache::md5_hex(fs::canonical(canonical).string()) + ".json");
  const std::string stored = read_file(cache_file);
  // Spelled out in full to pin key order, indentation and the lack of a final newline. The offsets
  // come to 3, 22, 41, 60 and 79.
  std::string expected = "{\n  \"chapters\": [\n";
  const char* numbers[] = {"一", "二", "三", "四", "五"};
  for (int i = 0; i < 5; ++i) {
    expected += std::string("    [\n      \"第") + numbers[i] + "章 标题\",\n      " +
                std::to_string(3 + 19 * i) + "\n    ]" + (i < 4 ? ",\n" : "\n");
  }
  const fs::path novel_file = home.root() / "books" / "novel.txt";
  // Needed twice: as the value expected in the record, and as the time to restore once the text
  // has been overwritten.
  const std::int64_t mtime = mtime_ns(novel_file);
  expected +=
      "  ],\n  \"encoding\": \"GBK\",\n  \"current_chapter\": 3,\n  \"line_percent\": 0.5,\n  "
      "\"path\": \"" +
      fs::canonical(canonical).string() +
      "\",\n  \"file_size\": " + std::to_string(fs::file_size(novel_file)) +
      ",\n  \"file_mtime_ns\": " + std::to_string(mtime) + "\n}";
  EXPECT_EQ(stored, expected);

  // Corrupt the text (same length, valid in no encoding) and put the time back: the file
  // looks unchanged, so only a cached opening works.
  std::string bytes = read_file(novel_file);
  write_file(novel_file, std::string(bytes.size(), '\xFF'));
  set_mtime_ns(novel_file, mtime);
  fs::current_path(home.root() / "other");
  auto second = LocalNovel::from_path("../books/./novel.txt").join();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE((*second)->opened_from_cache());
  EXPECT_EQ((*second)->current_chapter_index(), 3u);
  EXPECT_EQ((*second)->line_percent(), 0.5);
  EXPECT_EQ((*second)->chapters(), (*first)->chapters());
  EXPECT_EQ(files_in((home.data_dir() / "local")), 1u);
  // Opening from the record does not trip over the bad bytes; they surface here, when the chapter
  // is read and decoded.
  auto text = (*second)->content().join();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "解码错误");
}

TEST(LocalNovelCache, HandWrittenRecords) {
  test_support::TempHome home;
  fs::path file = home.root() / "n.txt";
  write_file(file, five_chapters());
  struct Case {
    std::string name;
    std::string json;
    bool used;  // taken from the cache (otherwise detection ran)
  };
  // The real text has no such titles, so three chapters mean the record was used and five mean the
  // text was split.
  const std::string chapters = R"([["甲", 0], ["乙", 10], ["丙", 20]])";
  // Each rejected case has one fault. For example, 1e400 is beyond the largest double, about
  // 1.8e308, and two chapters starting at 10 break the rule that starts strictly increase. The
  // path must be present, yet "x" is accepted although it does not match the file. The missing
  // size and time do not disqualify a record either.
  const std::vector<Case> cases = {
      {"any_key_order_unknown_keys",
       R"({"path": "x", "extra": 1, "line_percent": 0.25, "current_chapter": 2,
          "encoding": "GBK", "chapters": )" +
           chapters + "}",
       true},
      {"missing_path",
       R"({"chapters": )" + chapters +
           R"(, "encoding": "GBK", "current_chapter": 0, "line_percent": 0})",
       false},
      {"wrong_type",
       R"({"chapters": )" + chapters +
           R"(, "encoding": "GBK", "current_chapter": "2", "line_percent": 0, "path": "x"})",
       false},
      {"not_json", "{", false},
      {"unknown_encoding",
       R"({"chapters": )" + chapters +
           R"(, "encoding": "Big5", "current_chapter": 0, "line_percent": 0, "path": "x"})",
       false},
      {"number_overflow",
       R"({"chapters": )" + chapters +
           R"(, "encoding": "GBK", "current_chapter": 0, "line_percent": 1e400, "path": "x"})",
       false},
      {"starts_not_increasing", R"({"chapters": [["甲", 10], ["乙", 10]], "encoding": "GBK",
          "current_chapter": 0, "line_percent": 0, "path": "x"})",
       false},
  };
  auto cache_file = *cache::local_cache_path(file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(cache_file, c.json);
    // A rejected record is not an error for the caller: open still succeeds, by detecting the
    // chapters, and starts at chapter 0.
    auto novel = LocalNovel::open(file);
    ASSERT_TRUE(novel) << novel.error().text();
    EXPECT_EQ((*novel)->opened_from_cache(), c.used);
    if (c.used) {
      EXPECT_EQ((*novel)->chapters(),
                (std::vector<LocalChapter>{{"甲", 0}, {"乙", 10}, {"丙", 20}}));
      EXPECT_EQ((*novel)->current_chapter_index(), 2u);
      EXPECT_EQ((*novel)->line_percent(), 0.25);
    } else {
      EXPECT_EQ((*novel)->chapters().size(), 5u);
      EXPECT_EQ((*novel)->current_chapter_index(), 0u);
    }
  }
}

// A record as older versions wrote it: without the file's size and time.
void drop_stamp(const fs::path& cache_file) {
  // A failed assertion below returns from this helper, not from the test that called it, and the
  // record then keeps its stamp.
  auto j = *cache::parse_json(read_file(cache_file));
  ASSERT_TRUE(j.contains("file_size") && j.contains("file_mtime_ns"));
  j.erase("file_size");
  j.erase("file_mtime_ns");
  write_file(cache_file, cache::dump_json(j));
}

TEST(LocalNovelCache, OldRecordWithoutStampIsTrustedShrunkFileGivesEarlyEof) {
  test_support::TempHome home;
  fs::path file = home.root() / "n.txt";
  const std::string bytes = five_chapters();
  write_file(file, bytes);
  auto novel = LocalNovel::open(file);
  ASSERT_TRUE(novel);
  const auto chapters = (*novel)->chapters();
  ASSERT_TRUE((*novel)->finish_reading(1, 0));
  // The stamp has to go before the file is cut. With it, the changed size would lead to a new
  // detection and the stale offsets would never be tried.
  drop_stamp(*cache::local_cache_path(file));
  // Cut inside chapter 1: chapter 1 and the last one now end early; chapter 0 is whole.
  write_file(file, bytes.substr(0, chapters[1].start + 3));
  auto reopened = LocalNovel::open(file);
  ASSERT_TRUE(reopened);
  ASSERT_TRUE((*reopened)->opened_from_cache());
  // The cut leaves 22 + 3 = 25 bytes. Chapter 1 spans bytes 22 up to 41 and loses its tail;
  // chapter 4 starts at 79, past the end. Both must report the short read rather than return
  // partial text.
  for (std::size_t i : {1u, 4u}) {
    ASSERT_TRUE((*reopened)->set_chapter(i));
    auto text = (*reopened)->content().join();
    ASSERT_FALSE(text) << i;
    EXPECT_EQ(text.error().text(), "early eof") << i;
  }
  ASSERT_TRUE((*reopened)->set_chapter(0));
  auto first = (*reopened)->content().join();
  ASSERT_TRUE(first) << first.error().text();
  // Chapter 0 runs from byte 0, not from its heading at byte 3, so the preface is read as part of
  // it.
  EXPECT_EQ(*first, "序\n第一章 标题\n正文一\n");
}

TEST(LocalNovelCache, IndexPastTheEndOfAHandEditedCache) {
  test_support::TempHome home;
  fs::path file = home.root() / "n.txt";
  write_file(file, five_chapters());
  auto opened = LocalNovel::open(file);
  ASSERT_TRUE(opened);
  // finish_reading stores an index beyond the five chapters as given, which stands in for a record
  // edited by hand.
  ASSERT_TRUE((*opened)->finish_reading(7, 0.5));
  auto novel = LocalNovel::open(file);
  ASSERT_TRUE(novel);
  ASSERT_TRUE((*novel)->opened_from_cache());
  // The stored index is not clamped on opening. Looking up the chapter or its text fails with a
  // message, while a history entry can still be built, with an empty title and 4 / 5 as its
  // progress.
  EXPECT_EQ((*novel)->current_chapter_index(), 7u);
  EXPECT_EQ((*novel)->current_chapter().error().text(), "当前章节不存在");
  auto text = (*novel)->content().join();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "当前章节不存在");
  auto entry = (*novel)->history_entry(cache::DateTime::now());
  ASSERT_TRUE(entry);
  const auto& item = std::get<cache::LocalHistoryItem>(entry->item);
  EXPECT_EQ(item.current_chapter, "");
  EXPECT_EQ(item.percent, 80.0);  // counted as the last chapter, never 100
  // Choosing a chapter repairs it.
  ASSERT_TRUE((*novel)->set_chapter(2));
  EXPECT_TRUE((*novel)->content().join());

  // Without headings no chapter can be chosen to repair it: any index reads the whole
  // text.
  fs::path plain = home.root() / "plain.txt";
  write_file(plain, "正文\n");
  ASSERT_TRUE((*LocalNovel::open(plain))->finish_reading(2, 0.5));
  auto reopened = LocalNovel::open(plain);
  ASSERT_TRUE(reopened);
  ASSERT_TRUE((*reopened)->opened_from_cache());
  EXPECT_EQ((*reopened)->current_chapter().error().text(), "当前章节不存在");
  auto plain_text = (*reopened)->content().join();
  ASSERT_TRUE(plain_text) << plain_text.error().text();
  EXPECT_EQ(*plain_text, "正文\n");
  auto plain_entry = (*reopened)->history_entry(cache::DateTime::now());
  ASSERT_TRUE(plain_entry);
  // With no chapter list, the position within the text is the whole progress: 0.5 gives 50, and
  // the stored index 2 plays no part.
  EXPECT_EQ(std::get<cache::LocalHistoryItem>(plain_entry->item).percent, 50.0);
}

TEST(LocalNovel, InterfaceOperations) {
  test_support::TempHome home;
  fs::path file = home.root() / "n.txt";
  std::string s;
  // This text stays in UTF-8, where a heading with a one-digit number takes 3 + 1 + 3 bytes and a
  // newline. The second chapter therefore starts at byte 8, the number its list entry carries
  // below.
  for (int i = 0; i < 10; ++i) s += "第" + std::to_string(i + 1) + "章\n";
  write_file(file, s);
  auto opened = LocalNovel::open(file);
  ASSERT_TRUE(opened);
  Novel& novel = **opened;
  auto titles = novel.chapter_titles();
  ASSERT_TRUE(titles);
  ASSERT_EQ(titles->size(), 10u);
  EXPECT_EQ((*titles)[9], (ChapterTitle{"第10章", 9}));
  auto list = novel.chapter_list();
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[1], (ChapterEntry{"第2章", std::uint64_t{8}}));
  EXPECT_EQ(*novel.progress_percent(), 0.0);
  ASSERT_TRUE(novel.set_chapter(9));
  EXPECT_EQ(*novel.progress_percent(), 90.0);
  // Valid indexes are 0 to 9, and a refused choice leaves the current chapter as it was.
  auto bad = novel.set_chapter(10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "章节不存在");
  EXPECT_EQ(novel.current_chapter_index(), 9u);
  EXPECT_EQ(novel.current_chapter()->title, "第10章");
  EXPECT_EQ(*novel.content().join(), "第10章\n");
}

TEST(LocalNovel, MovingBetweenChapters) {
  test_support::TempHome home;
  fs::path file = home.root() / "n.txt";
  std::string s;
  for (int i = 0; i < 6; ++i) s += "第" + std::to_string(i + 1) + "章\n正文\n";
  write_file(file, s);
  auto opened = LocalNovel::open(file);
  ASSERT_TRUE(opened);
  Novel& novel = **opened;
  struct Case {
    const char* name;
    std::size_t from;
    bool next;
    std::optional<std::size_t> to;
  };
  const std::vector<Case> cases = {
      {"next from the middle", 2, true, 3},
      {"next at the last chapter", 5, true, std::nullopt},
      {"previous at chapter 0", 0, false, std::nullopt},
      {"previous from 5", 5, false, 4},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(novel.set_chapter(c.from));
    // Running off either end is a success with an empty result, not an error, and the novel stays
    // where it was.
    auto moved = c.next ? next_chapter(novel, c.from) : previous_chapter(novel, c.from);
    ASSERT_TRUE(moved) << c.name;
    EXPECT_EQ(*moved, c.to) << c.name;
    EXPECT_EQ(novel.current_chapter_index(), c.to.value_or(c.from)) << c.name;
  }
  ASSERT_TRUE(novel.set_chapter(4));
  auto text = novel.content().join();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "第5章\n正文\n");
}

TEST(LocalNovel, WithoutHeadings) {
  test_support::TempHome home;
  fs::path file = home.root() / "plain.txt";
  write_file(file, "正文\n");
  auto opened = LocalNovel::open(file);
  ASSERT_TRUE(opened);
  Novel& novel = **opened;
  EXPECT_EQ(novel.current_chapter().error().text(), "当前章节不存在");
  // Even index 0 is refused, since there is no list to choose from. set_position still works and
  // is what moves the reader here.
  EXPECT_EQ(novel.set_chapter(0).error().text(), "章节不存在");
  novel.set_position(0, 0.4);
  EXPECT_DOUBLE_EQ(*novel.progress_percent(), 40.0);
  // The 0.25 passed here replaces the 0.4 set above, so the entry shows 25 and not 40.
  auto entry = novel.finish_reading(0, 0.25);
  ASSERT_TRUE(entry);
  const auto& item = std::get<cache::LocalHistoryItem>(entry->item);
  EXPECT_EQ(item.current_chapter, "");
  EXPECT_EQ(item.percent, 25.0);
  EXPECT_EQ(item.title, "plain.txt");
  EXPECT_EQ(*novel.content().join(), "正文\n");
}

}  // namespace
}  // namespace quire::novel

namespace quire::novel {
namespace {

using namespace testing;

TEST(LocalNovelCache, FileNamedByThePathAndWrittenAfterTheNovelIsGone) {
  test_support::TempHome home;
  struct Case {
    std::string name;
    bool remove_before_closing;
  };
  // "\xB5\xDA" is 第 in GBK: a file name that is not UTF-8.
  const std::vector<Case> cases = {{"\xB5\xDA.txt", false}, {"gone.txt", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = home.root() / c.name;
    write_file(file, five_chapters());
    auto novel = LocalNovel::open(file);
    ASSERT_TRUE(novel) << novel.error().text();
    // Resolved before the file may be removed, since fs::canonical throws for a path that does not
    // exist. The raw bytes are kept because the MD5 in the record's name is taken over them.
    const std::string bytes = fs::canonical(file).string();
    if (c.remove_before_closing) fs::remove(file);
    auto entry = (*novel)->finish_reading(2, 0.75);
    ASSERT_TRUE(entry) << entry.error().text();
    // The key is the path turned into valid UTF-8, so for the GBK name it differs from the bytes
    // hashed below.
    EXPECT_EQ(entry->key, text::to_valid_utf8(bytes));
    const fs::path cache_file = (home.data_dir() / "local") / (cache::md5_hex(bytes) + ".json");
    ASSERT_TRUE(fs::exists(cache_file));
    EXPECT_NE(read_file(cache_file).find("\"current_chapter\": 2,"), std::string::npos);
    if (!c.remove_before_closing) {
      auto again = LocalNovel::open(file);
      ASSERT_TRUE(again);
      EXPECT_TRUE((*again)->opened_from_cache());
      EXPECT_EQ((*again)->current_chapter_index(), 2u);
    }
  }
}

}  // namespace
}  // namespace quire::novel
