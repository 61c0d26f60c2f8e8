/*
 * Writes novels as raw bytes to a temporary folder and checks the encoding, chapter titles and
 * byte offsets found in them. The table tests go through LocalNovel and read the chapter texts
 * back; the later ones call detect_novel directly on inputs larger than 1 MiB, where characters
 * and lines straddle read buffers. Offsets count raw file bytes, byte-order mark included, so the
 * expected values depend on how a fixture is encoded.
 */
#include <gtest/gtest.h>

#include "novel/detect.h"
#include "novel/local_novel.h"
#include "support/temp_home.h"
#include "test_util.h"
#include "text/encoding.h"

namespace quire::novel {
namespace {

using namespace testing;
using namespace std::string_literals;
using text::Encoding;

struct Fixture {
  std::string name;
  std::string bytes;
  Encoding encoding;
  std::vector<LocalChapter> chapters;
  std::vector<std::string> texts;  // chapter texts by index (chapter 0 for an empty list)
};

// The mark is prepended by hand as raw bytes, FE FF for big-endian and FF FE for little-endian,
// and the s suffix makes it a std::string that the encoded text can be appended to.
std::string utf16(std::string_view s, bool be) {
  return (be ? "\xFE\xFF"s : "\xFF\xFE"s) + encode(s, be ? "UTF-16BE" : "UTF-16LE");
}

std::vector<Fixture> fixtures() {
  // 上 is U+4E0A: its UTF-16 form holds a byte 0A in the middle of a line.
  const std::string u16 = "第一章 上山\n他上去了\n第二章 下山\n完";
  // Offsets are bytes in the file as stored. In the first fixture the preface takes 2 * 2 + 1 = 5
  // GBK bytes and the next two lines take 12 and 7, so the second heading is at 24. With a mark
  // the first heading starts at 0, not after the mark. Text before the first heading is read as
  // part of chapter 0, so its text can begin earlier than its offset.
  return {
      {"gbk_preface_two_headings",
       gbk("序言\n第一章 开始\n正文一\n第二章 继续\n正文二\n"),
       Encoding::Gbk,
       {{"第一章 开始", 5}, {"第二章 继续", 24}},
       {"序言\n第一章 开始\n正文一\n", "第二章 继续\n正文二\n"}},
      {"utf8_bom",
       "\xEF\xBB\xBF第1章 甲\r\n内容\r\n第2章 乙\r\n内容二",
       Encoding::Utf8,
       {{"第1章 甲", 0}, {"第2章 乙", 24}},
       {"第1章 甲\r\n内容\r\n", "第2章 乙\r\n内容二"}},
      {"utf16le_bom",
       utf16(u16, false),
       Encoding::Utf16Le,
       {{"第一章 上山", 0}, {"第二章 下山", 26}},
       {"第一章 上山\n他上去了\n", "第二章 下山\n完"}},
      {"utf16be_bom",
       utf16(u16, true),
       Encoding::Utf16Be,
       {{"第一章 上山", 0}, {"第二章 下山", 26}},
       {"第一章 上山\n他上去了\n", "第二章 下山\n完"}},
      {"no_headings", "只有正文\n没有标题\n", Encoding::Utf8, {}, {"只有正文\n没有标题\n"}},
      {"ideographic_spaces_trimmed",
       "\u3000\u3000第3章\u3000\n正文",
       Encoding::Utf8,
       {{"第3章", 0}},
       {"\u3000\u3000第3章\u3000\n正文"}},
      {"empty_middle_not_a_heading", "第章\n正文\n", Encoding::Utf8, {}, {"第章\n正文\n"}},
      {"unanchored_body_line",
       "开头\n他第一次看到这一章\n后文",
       Encoding::Utf8,
       {{"他第一次看到这一章", 7}},
       {"开头\n他第一次看到这一章\n后文"}},
      {"gbk_heading_without_newline",
       gbk("前言\r\n第十章 终"),
       Encoding::Gbk,
       {{"第十章 终", 6}},
       {"前言\r\n第十章 终"}},
  };
}

TEST(LocalNovelOpening, FixtureTable) {
  test_support::TempHome home;
  for (const auto& f : fixtures()) {
    SCOPED_TRACE(f.name);
    fs::path file = home.root() / (f.name + ".txt");
    write_file(file, f.bytes);
    auto novel = LocalNovel::open(file);
    ASSERT_TRUE(novel) << novel.error().text();
    EXPECT_FALSE((*novel)->opened_from_cache());
    EXPECT_EQ((*novel)->encoding(), f.encoding);
    EXPECT_EQ((*novel)->chapters(), f.chapters);
    for (std::size_t i = 0; i < f.texts.size(); ++i) {
      // Without headings there is no chapter to select; content() then gives the whole text, which
      // is the single entry in texts.
      if (!f.chapters.empty()) {
        ASSERT_TRUE((*novel)->set_chapter(i));
      }
      auto text = (*novel)->content().join();
      ASSERT_TRUE(text) << text.error().text();
      EXPECT_EQ(*text, f.texts[i]) << "chapter " << i;
    }
    if (f.chapters.empty()) {
      auto current = (*novel)->current_chapter();
      ASSERT_FALSE(current);
      EXPECT_EQ(current.error().text(), "当前章节不存在");
    }
  }
}

TEST(LocalNovelOpening, Failures) {
  test_support::TempHome home;
  write_file(home.root() / "bad.txt", "abc\x80\xFF\n");
  auto bad = LocalNovel::open(home.root() / "bad.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "无法识别编码（已尝试 UTF-8、GBK、UTF-16）");
  // A mark wins: malformed text after it is not retried as GBK.
  write_file(home.root() / "bom.txt", "\xEF\xBB\xBF\xD6\xD0");
  auto bom = LocalNovel::open(home.root() / "bom.txt");
  ASSERT_FALSE(bom);
  // The message lists just the encodings that were tried, so a marked file names UTF-8 alone.
  EXPECT_EQ(bom.error().text(), "无法识别编码（已尝试 UTF-8）");
  auto missing = LocalNovel::open(home.root() / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

// The encoding by the whole-file rule, for comparison with the streaming detector.
std::optional<Encoding> whole_file_rule(const std::string& bytes) {
  auto first = text::decode(bytes, Encoding::Utf8);
  if (!first.malformed) return first.encoding;
  auto second = text::decode(bytes, Encoding::Gbk);
  if (!second.malformed) return second.encoding;
  return std::nullopt;
}

TEST(Detect, StreamingAgreesWithWholeFileRuleAcrossBufferBoundaries) {
  test_support::TempHome home;
  const std::size_t mb = 1 << 20;
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<Encoding> expected;
  };
  // With 1 MiB of padding less one byte, the two bytes of the GBK character land at offsets mb - 1
  // and mb; less two, the UTF-8 character covers mb - 2 to mb.
  auto pad = [](std::size_t n) { return std::string(n, 'a'); };
  const std::vector<Case> cases = {
      // A GBK character cut by the first buffer's end: not UTF-8, clean GBK.
      {"gbk_across", pad(mb - 1) + gbk("中") + "\n", Encoding::Gbk},
      // A UTF-8 character cut there: still clean UTF-8.
      {"utf8_across", pad(mb - 2) + "中\n", Encoding::Utf8},
      // The only fault is the very last byte.
      {"fault_at_end", pad(mb + 10) + "\xFF", std::nullopt},
      // An unfinished GBK pair at the end.
      {"gbk_unfinished", gbk("中文") + pad(mb) + "\xB5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected value is first checked against the simple rule, so a wrong table entry stops
    // the test before the detector is blamed.
    ASSERT_EQ(whole_file_rule(c.bytes), c.expected);
    fs::path file = home.root() / (c.name + ".txt");
    write_file(file, c.bytes);
    auto d = detect_novel(file);
    if (c.expected) {
      ASSERT_TRUE(d) << d.error().text();
      EXPECT_EQ(d->encoding, *c.expected);
    } else {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().text(), "无法识别编码（已尝试 UTF-8、GBK、UTF-16）");
    }
  }
}

TEST(Detect, LinesLongerThanTheBufferAreNoHeadingsAndKeepTheOffsets) {
  test_support::TempHome home;
  const std::size_t mb = 1 << 20;
  struct Case {
    std::string name;
    std::string long_line;
  };
  // Lines of one, three and four buffers, and one that is white space around a heading.
  const std::vector<Case> cases = {
      {"one_buffer", "第" + std::string(mb, 'x') + "章\n"},
      {"three_buffers", "第" + std::string(3 * mb, 'x') + "章\n"},
      {"exactly_four", std::string(4 * mb - 1, 'y') + "\n"},
      {"spaces_around", std::string(2 * mb, ' ') + "第一章" + std::string(mb, ' ') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = "第一章\n" + c.long_line + "第二章\n正文\n第三章";
    write_file(home.root() / "long.txt", bytes);
    auto d = detect_novel(home.root() / "long.txt");
    ASSERT_TRUE(d) << d.error().text();
    // The first line is 10 bytes, and 第二章 with its body line is 10 + 7 = 17. For one_buffer the
    // long line has 1048576 + 7 = 1048583 bytes, so the headings after it are at 1048593 and
    // 1048610.
    EXPECT_EQ(d->chapters, (std::vector<LocalChapter>{{"第一章", 0},
                                                      {"第二章", 10 + c.long_line.size()},
                                                      {"第三章", 10 + c.long_line.size() + 17}}));
  }
}

}  // namespace
}  // namespace quire::novel
