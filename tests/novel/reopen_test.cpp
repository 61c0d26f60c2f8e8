// Opening a novel again: files that changed after caching, stored heading patterns,
// splitting again, what may be opened at all, and memory on large files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <future>

#include "cache/data_dir.h"
#include "cache/json_file.h"
#include "novel/local_novel.h"
#include "support/temp_home.h"
#include "test_util.h"

namespace quire::novel {
namespace {

using namespace testing;

std::string chapters_text(std::initializer_list<const char*> titles, const char* preface = "序\n") {
  std::string s = preface;
  for (const char* t : titles) s += std::string(t) + "\n　　这是正文。\n";
  return s;
}

std::vector<std::string> titles_of(const LocalNovel& n) {
  std::vector<std::string> out;
  for (const auto& c : n.chapters()) out.push_back(c.title);
  return out;
}

cache::Json stored_record(const fs::path& novel_file) {
  return *cache::parse_json(read_file(*cache::local_cache_path(novel_file)));
}

TEST(LocalNovelReopen, RewrittenFileKeepsTheReaderOnTheSameTitle) {
  test_support::TempHome home;
  const fs::path file = home.root() / "n.txt";
  struct Case {
    std::string name;
    std::string after;  // the file's new text
    std::size_t index;  // where the reader was (of 第一章…第五章 after 序)
    std::size_t expected;
  };
  const std::string five =
      chapters_text({"第一章 甲", "第二章 乙", "第三章 丙", "第四章 丁", "第五章 戊"});
  const std::vector<Case> cases = {
      // A longer preface moves every offset; two more chapters at the end.
      {"two_more_chapters",
       chapters_text({"第一章 甲", "第二章 乙", "第三章 丙", "第四章 丁", "第五章 戊", "第六章 己",
                      "第七章 庚"},
                     "序言，比原来长了许多。\n"),
       2, 2},
      // A chapter inserted before the reader's: the title moves to the next index.
      {"inserted_before",
       chapters_text(
           {"第一章 甲", "第一章半 插", "第二章 乙", "第三章 丙", "第四章 丁", "第五章 戊"}),
       2, 3},
      // The title is gone: the same index, clamped to the shorter list.
      {"other_book", chapters_text({"第一章 子", "第二章 丑"}), 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, gbk(five));
    auto first = LocalNovel::open(file);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE((*first)->finish_reading(c.index, 0.4));
    const auto record = stored_record(file);
    EXPECT_EQ(record["file_size"], fs::file_size(file));
    EXPECT_EQ(record["file_mtime_ns"], mtime_ns(file));
    EXPECT_FALSE(record.contains("heading_pattern"));

    write_file(file, gbk(c.after));
    auto again = LocalNovel::open(file);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_FALSE((*again)->opened_from_cache());
    EXPECT_TRUE((*again)->redetected_after_change());
    EXPECT_EQ((*again)->current_chapter_index(), c.expected);
    EXPECT_EQ((*again)->line_percent(), 0.4);
    // The new offsets read the new text.
    auto text = (*again)->content().join();
    ASSERT_TRUE(text) << text.error().text();
    const std::string title = (*again)->chapters()[c.expected].title;
    EXPECT_TRUE(text->starts_with(title + "\n")) << *text;
    // Leaving saves the new list and stamp, so the next opening trusts them.
    ASSERT_TRUE((*again)->finish_reading(c.expected, 0.4));
    auto third = LocalNovel::open(file);
    ASSERT_TRUE(third);
    EXPECT_TRUE((*third)->opened_from_cache());
    EXPECT_EQ(titles_of(**third), titles_of(**again));
    std::error_code ec;
    fs::remove(*cache::local_cache_path(file), ec);
  }
}

TEST(LocalNovelReopen, SameSizeRewriteWithAnotherTimeIsDetectedAgain) {
  test_support::TempHome home;
  const fs::path file = home.root() / "n.txt";
  const std::string before = chapters_text({"第一章 甲", "第二章 乙", "第三章 丙"});
  const std::string after = chapters_text({"第一章 子", "第二章 丑", "第三章 寅"});
  ASSERT_EQ(gbk(before).size(), gbk(after).size());
  write_file(file, gbk(before));
  const std::int64_t t0 = mtime_ns(file);
  ASSERT_TRUE((*LocalNovel::open(file))->finish_reading(1, 0.5));

  // Same size, same time: trusted (the stored titles stay).
  write_file(file, gbk(after));
  set_mtime_ns(file, t0);
  auto trusted = LocalNovel::open(file);
  ASSERT_TRUE(trusted);
  EXPECT_TRUE((*trusted)->opened_from_cache());
  EXPECT_EQ(titles_of(**trusted),
            (std::vector<std::string>{"第一章 甲", "第二章 乙", "第三章 丙"}));

  // Same size, one nanosecond later: detected again.
  set_mtime_ns(file, t0 + 1);
  auto changed = LocalNovel::open(file);
  ASSERT_TRUE(changed);
  EXPECT_TRUE((*changed)->redetected_after_change());
  EXPECT_EQ(titles_of(**changed),
            (std::vector<std::string>{"第一章 子", "第二章 丑", "第三章 寅"}));
  EXPECT_EQ((*changed)->current_chapter_index(), 1u);  // no such title: the same index
  EXPECT_EQ((*changed)->line_percent(), 0.5);
}

// A classic headed 第一回 … 第十二回 inside 第一卷 … 第三卷, its body mentioning 第三章.
std::string classic() {
  const std::string long_body =
      "说的是那人想起第三章的旧话，停了脚步，细细思量了许久，又细细思量了许久，"
      "还是细细思量了许久，方才进去。\n";
  std::string s =
      "　　话说天下大势，分久必合，合久必分，此书之第三章所记之事尤为紧要，" + long_body;
  const char* numbers[] = {"一", "二", "三", "四",  "五",   "六",
                           "七", "八", "九", "一○", "一一", "一二"};
  for (int i = 0; i < 12; ++i) {
    if (i % 4 == 0) s += "第" + std::string(numbers[i / 4]) + "卷\n";
    s += "第" + std::string(numbers[i]) + "回 标题\n";
    s += "　　正文，这一段很长很长，" + long_body;
  }
  return s;
}

TEST(LocalNovelReopen, FallbackPatternIsStoredAndKept) {
  test_support::TempHome home;
  const fs::path file = home.root() / "classic.txt";
  write_file(file, gbk(classic()));
  auto first = LocalNovel::open(file);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE((*first)->heading_fell_back());
  EXPECT_EQ((*first)->heading_rule().kind(), HeadingKind::Hui);
  ASSERT_EQ((*first)->chapters().size(), 12u);
  EXPECT_EQ((*first)->chapters()[9].title, "第一○回 标题");
  EXPECT_EQ((*first)->heading_notice(), "已按「第…回」分章，共 12 回；按 r 更改");
  // Through the interface the reading view holds.
  const Novel& as_novel = **first;
  EXPECT_EQ(as_novel.heading_notice(), "已按「第…回」分章，共 12 回；按 r 更改");
  ASSERT_TRUE((*first)->finish_reading(5, 0.25));
  EXPECT_EQ(stored_record(file)["heading_pattern"], "hui");
  EXPECT_FALSE(stored_record(file).contains("heading_regex"));

  auto again = LocalNovel::open(file);
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)->opened_from_cache());
  EXPECT_FALSE((*again)->heading_fell_back());
  EXPECT_EQ((*again)->heading_rule().kind(), HeadingKind::Hui);
  EXPECT_EQ((*again)->current_chapter_index(), 5u);

  // A changed file is split again with the stored pattern, not the default.
  write_file(file, gbk(classic() + "第一二○回 尾\n"));
  auto changed = LocalNovel::open(file);
  ASSERT_TRUE(changed);
  EXPECT_TRUE((*changed)->redetected_after_change());
  EXPECT_EQ((*changed)->heading_rule().kind(), HeadingKind::Hui);
  EXPECT_EQ((*changed)->chapters().size(), 13u);
  EXPECT_EQ((*changed)->current_chapter_index(), 5u);

  // A novel the default splits well is stored as before: no pattern key.
  const fs::path plain = home.root() / "plain.txt";
  write_file(plain, chapters_text({"第一章 甲", "第二章 乙"}));
  auto p = LocalNovel::open(plain);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->heading_notice(), std::nullopt);
  ASSERT_TRUE((*p)->finish_reading(0, 0));
  std::vector<std::string> keys;
  const cache::Json plain_record = stored_record(plain);
  for (const auto& [k, v] : plain_record.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"chapters", "encoding", "current_chapter",
                                            "line_percent", "path", "file_size", "file_mtime_ns"}));
}

TEST(LocalNovelReopen, ResplitKeepsThePositionAndIsStored) {
  test_support::TempHome home;
  const fs::path file = home.root() / "classic.txt";
  const std::string bytes = gbk(classic());
  write_file(file, bytes);
  auto novel = LocalNovel::open(file);
  ASSERT_TRUE(novel);
  LocalNovel& n = **novel;
  ASSERT_EQ(n.chapters().size(), 12u);

  // In the middle of 第六回 (index 5), which lies in 第二卷 (index 1).
  const std::uint64_t pos = n.byte_position(5, 0.5);
  EXPECT_GT(pos, n.chapters()[5].start);
  EXPECT_LT(pos, n.chapters()[6].start);
  auto volumes = n.resplit(HeadingRule::listed(HeadingKind::JuanBu), pos).join();
  ASSERT_TRUE(volumes) << volumes.error().text();
  ASSERT_EQ(volumes->chapters.size(), 3u);
  EXPECT_EQ(volumes->chapters[1].title, "第二卷");
  EXPECT_EQ(volumes->chapter, 1u);
  EXPECT_GT(volumes->line_percent, 0.0);
  EXPECT_LT(volumes->line_percent, 1.0);
  EXPECT_EQ(n.chapters().size(), 12u) << "resplit alone changes nothing";

  n.apply(*volumes);
  EXPECT_EQ(n.current_chapter_index(), 1u);
  EXPECT_EQ(n.heading_notice(), "已按「第…卷 / 第…部」分章，共 3 卷；按 r 更改");
  // Stored at once, as a worker would after the choice; reading on keeps it.
  const LocalNovelCache record = n.to_cache();
  ASSERT_TRUE(std::async(std::launch::async, [&] { return n.save_record(record); }).get());
  EXPECT_EQ(stored_record(file)["heading_pattern"], "juan_bu");
  EXPECT_EQ(stored_record(file)["current_chapter"], 1);
  auto again = LocalNovel::open(file);
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)->opened_from_cache());
  EXPECT_EQ((*again)->heading_rule().kind(), HeadingKind::JuanBu);
  EXPECT_EQ(titles_of(**again), (std::vector<std::string>{"第一卷", "第二卷", "第三卷"}));

  // A typed pattern: its text is stored and compiled again at the next opening.
  auto typed = HeadingRule::custom("^第.回");
  ASSERT_TRUE(typed);
  auto split = (*again)->split_again(*typed, (*again)->byte_position(1, 0));
  ASSERT_TRUE(split);
  EXPECT_EQ(split->chapters.size(), 9u);  // one-character numerals only
  (*again)->apply(*split);
  // 第二卷 stands after the text of 第四回, which holds it now.
  EXPECT_EQ((*again)->chapters()[split->chapter].title, "第四回 标题");
  ASSERT_TRUE((*again)->finish_reading((*again)->current_chapter_index(), 0));
  EXPECT_EQ(stored_record(file)["heading_pattern"], "custom");
  EXPECT_EQ(stored_record(file)["heading_regex"], "^第.回");
  auto third = LocalNovel::open(file);
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)->heading_rule(), *typed);
  EXPECT_EQ((*third)->heading_notice(), "已按「^第.回」分章，共 9 章；按 r 更改");

  // Back to the default: stored exactly as a default novel is.
  auto back = (*third)->resplit(HeadingRule(), 0).join();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->chapters.empty());
  (*third)->apply(*back);
  ASSERT_TRUE((*third)->finish_reading(0, 0));
  EXPECT_FALSE(stored_record(file).contains("heading_pattern"));
}

TEST(LocalNovelReopen, OnlyARegularFileIsOpened) {
  test_support::TempHome home;
  const fs::path& dir = home.root();
  write_file(dir / "real.txt", chapters_text({"第一章 甲"}));
  ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo.txt", dir / "fifo_link.txt");
  fs::create_directories(dir / "folder.txt");
  fs::create_symlink(dir / "folder.txt", dir / "folder_link.txt");
  fs::create_symlink(dir / "real.txt", dir / "real_link.txt");
  fs::create_symlink(dir / "real_link.txt", dir / "chain.txt");
  std::vector<std::string> refused = {"fifo.txt", "fifo_link.txt", "folder.txt", "folder_link.txt"};
  if (geteuid() == 0) {
    // A private node with the numbers of the zero device: reading it would never end.
    ASSERT_EQ(::mknod((dir / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
    fs::create_symlink(dir / "zero", dir / "zero_link.txt");
    refused.push_back("zero_link.txt");
  }
  // In a child with a time limit: a FIFO opened for reading would wait for a writer.
  const std::string got = in_child([&] {
    std::string out;
    for (const auto& name : refused) {
      auto n = LocalNovel::open(dir / name);
      out += name + ": " + (n ? "opened" : n.error().text()) + "\n";
    }
    for (const char* name : {"real_link.txt", "chain.txt"}) {
      auto n = LocalNovel::open(dir / name);
      out += std::string(name) + ": " + (n ? (*n)->path().filename().string() : n.error().text()) +
             "\n";
    }
    return out;
  });
  std::string want;
  for (const auto& name : refused) want += name + ": 不是普通文件: " + (dir / name).string() + "\n";
  want += "real_link.txt: real.txt\nchain.txt: real.txt\n";
  EXPECT_EQ(got, want);
  EXPECT_FALSE(fs::exists((home.data_dir() / "local")) &&
               !fs::is_empty((home.data_dir() / "local")));
}

// A sparse file of `bytes` zero bytes (valid UTF-8, one line, no heading).
void sparse(const fs::path& p, std::uint64_t bytes) {
  write_file(p, "");
  fs::resize_file(p, bytes);
}

TEST(LocalNovelReopen, OpeningAHugeFileTakesBoundedMemory) {
  test_support::TempHome home;
  const fs::path file = home.root() / "huge.txt";
  // Just over what one chapter may span, so that reading it is refused too.
  sparse(file, kMaxChapterBytes + 4096);
  // Measured in a child of its own, whose peak is not that of earlier tests (the child
  // has no runtime threads, so it only opens).
  const std::string got = in_child([&]() -> std::string {
    const long before = status_kb("VmHWM");
    auto novel = LocalNovel::open(file);
    if (!novel) return "open: " + novel.error().text();
    const long grown = status_kb("VmHWM") - before;
    return grown < 32 * 1024 ? "bounded" : "grew " + std::to_string(grown) + " kB";
  });
  EXPECT_EQ(got, "bounded");
  auto novel = LocalNovel::open(file);
  ASSERT_TRUE(novel) << novel.error().text();
  EXPECT_TRUE((*novel)->chapters().empty());
  auto text = (*novel)->content().join();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "章节过大：65 MB，超过 64 MB 的上限");
}

}  // namespace
}  // namespace quire::novel
