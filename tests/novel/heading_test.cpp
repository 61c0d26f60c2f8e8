/*
 * Tests how lines are judged to be chapter headings, from one line up to whole files. The rule
 * tests feed single lines to HeadingRule, default_plainly_failed gets bare offsets, and the Detect
 * tests write files and check encoding, rule, titles and offsets. If the default rule splits a
 * file badly, detection may switch to another listed rule, and several tests hold the limits of
 * that switch. The last ones cover UTF-16 without a byte-order mark, where the byte order has to
 * be inferred from the content.
 */
#include <gtest/gtest.h>

#include "novel/detect.h"
#include "novel/local_novel.h"
#include "novel/novel_file.h"
#include "support/temp_home.h"
#include "test_util.h"
#include "text/encoding.h"

namespace quire::novel {
namespace {

using namespace testing;
using namespace std::string_literals;
using text::Encoding;

// The unit may be a character of several bytes, which std::string(n, c) can't repeat; n counts
// copies and not bytes, and 0 gives an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(HeadingRule, LinesOfEachListedPattern) {
  struct Case {
    HeadingKind kind;
    std::string line;
    std::optional<std::string> title;
  };
  // The limits are tested from both sides, at the limit and one character over it. They count
  // characters, not bytes: fifty is 3 + 47 = 50 characters but 150 bytes in UTF-8.
  const std::string forty = "第三回" + repeat("字", 37);  // 40 characters
  const std::string fifty = "第三章" + repeat("字", 47);  // 50 characters
  // Titles come back without surrounding white space and line ends, and the length is taken after
  // that, so fifty between ideographic spaces still passes. Hui, Chapter and Prologue refuse their
  // pattern in mid-line, unlike the default. The word mix is built from letters that are also
  // Roman digits, yet it is refused where IV is accepted. A prologue word that runs on into a
  // sentence, as in 序幕拉开了, is refused too.
  const std::vector<Case> cases = {
      // The default: unanchored, any line of at most 50 characters.
      {HeadingKind::Zhang, "他第一次看到这一章", "他第一次看到这一章"},
      {HeadingKind::Zhang, "\u3000\u3000第3章\u3000\r\n", "第3章"},
      {HeadingKind::Zhang, fifty, fifty},
      {HeadingKind::Zhang, fifty + "字", std::nullopt},
      {HeadingKind::Zhang, "　　" + fifty + "　　\n", fifty},
      {HeadingKind::Zhang, "第章", std::nullopt},
      // 第…回 with every kind of numeral, at the start after white space.
      {HeadingKind::Hui, "第一回 宴桃园豪杰三结义", "第一回 宴桃园豪杰三结义"},
      {HeadingKind::Hui, "\u3000\u3000第001回 开端\n", "第001回 开端"},
      {HeadingKind::Hui, "第一○回 xx", "第一○回 xx"},
      {HeadingKind::Hui, "第〇〇三回", "第〇〇三回"},
      {HeadingKind::Hui, "第一一九回 终", "第一一九回 终"},
      {HeadingKind::Hui, "第一百二十回", "第一百二十回"},
      {HeadingKind::Hui, "第１２回", "第１２回"},
      {HeadingKind::Hui, "第 3 回", "第 3 回"},
      {HeadingKind::Hui, "第零回", "第零回"},
      {HeadingKind::Hui, forty, forty},
      {HeadingKind::Hui, forty + "字", std::nullopt},
      {HeadingKind::Hui, "他读到第三回时睡着了", std::nullopt},
      {HeadingKind::Hui, "第回", std::nullopt},
      {HeadingKind::Hui, "第x回", std::nullopt},
      {HeadingKind::Hui, "第三章", std::nullopt},
      {HeadingKind::Jie, "第三节 雨", "第三节 雨"},
      {HeadingKind::Jie, "第三章 雨", std::nullopt},
      {HeadingKind::JuanBu, "第一卷 风起", "第一卷 风起"},
      {HeadingKind::JuanBu, "第二部", "第二部"},
      {HeadingKind::JuanBu, "第三回", std::nullopt},
      {HeadingKind::Chapter, "Chapter 1", "Chapter 1"},
      {HeadingKind::Chapter, "  CHAPTER 12: The End", "CHAPTER 12: The End"},
      {HeadingKind::Chapter, "chapter 003", "chapter 003"},
      {HeadingKind::Chapter, "Chapter IV", "Chapter IV"},
      {HeadingKind::Chapter, "Chapter mix", std::nullopt},
      {HeadingKind::Chapter, "Chapters 1", std::nullopt},
      {HeadingKind::Chapter, "Chapter", std::nullopt},
      {HeadingKind::Chapter, "The Chapter 1", std::nullopt},
      {HeadingKind::Prologue, "序", "序"},
      {HeadingKind::Prologue, "序章 起", "序章 起"},
      {HeadingKind::Prologue, "　　楔子", "楔子"},
      {HeadingKind::Prologue, "引子：旧事", "引子：旧事"},
      {HeadingKind::Prologue, "番外一 后来", "番外一 后来"},
      {HeadingKind::Prologue, "尾声", "尾声"},
      {HeadingKind::Prologue, "第十二章 归来", "第十二章 归来"},
      {HeadingKind::Prologue, "序幕拉开了", std::nullopt},
      {HeadingKind::Prologue, "引子里有一句话", std::nullopt},
      {HeadingKind::Prologue, "正文第一章", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto rule = HeadingRule::listed(c.kind);
    EXPECT_EQ(rule.match(c.line), c.title) << rule.name() << ": " << c.line;
  }
}

TEST(HeadingRule, TypedPatternsNamesAndStoredIds) {
  auto bad = HeadingRule::custom("(");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "missing ): (");
  auto typed = HeadingRule::custom("^【.+】");
  ASSERT_TRUE(typed) << typed.error().text();
  // The anchor applies after leading blanks are stripped, so this line matches, and the title is
  // the whole trimmed line, not just the part the pattern covers.
  EXPECT_EQ(typed->match(" 【一】 开始"), "【一】 开始");
  EXPECT_EQ(typed->match("x【一】"), std::nullopt);
  EXPECT_TRUE(typed->match("【" + repeat("字", 48) + "】"));  // 50 characters
  EXPECT_EQ(typed->match("【" + repeat("字", 49) + "】"), std::nullopt);
  EXPECT_EQ(typed->name(), "^【.+】");

  std::vector<std::string> names;
  for (auto kind : HeadingRule::menu()) {
    auto rule = kind == HeadingKind::Custom ? *typed : HeadingRule::listed(kind);
    names.push_back(rule.name() + " " + std::string(rule.unit()));
    // An id and a pattern together have to be enough to rebuild an equal rule, so that a stored
    // choice survives the round trip.
    auto back = HeadingRule::from_id(rule.id(), rule.pattern());
    ASSERT_TRUE(back) << rule.id();
    EXPECT_EQ(*back, rule);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"第…章 章", "第…回 回", "第…节 节", "第…卷 / 第…部 卷",
                                             "Chapter N 章", "序/楔子/引子/番外/尾声 + 第…章 章",
                                             "^【.+】 章"}));
  EXPECT_TRUE(HeadingRule().is_default());
  // An unknown id, or a custom pattern that fails to compile, gives no rule instead of quietly
  // giving the default.
  EXPECT_EQ(HeadingRule::from_id("nonsense", ""), std::nullopt);
  EXPECT_EQ(HeadingRule::from_id("custom", "("), std::nullopt);
}

TEST(Detect, ATypedPatternFindsLongByteTitlesAndTitlesInOtherWhiteSpace) {
  test_support::TempHome home;
  auto rule = HeadingRule::custom("^【.+】");
  ASSERT_TRUE(rule);
  const std::string emoji = "【" + repeat("😀", 48) + "】";  // 50 characters in 198 bytes
  // These white space characters take 3 and 2 bytes in UTF-8, so 80 of each put 400 bytes around a
  // 3-character title. The title must be measured after trimming, since a limit on raw line bytes
  // could drop it.
  const std::string spaced = repeat("\u2003", 80) + "【一】" + repeat("\u00A0", 80);
  const std::string long_body = "【" + repeat("正文", 30) + "】";  // 62 characters
  const std::string text = "开头\n" + emoji + "\n" + spaced + "\r\n" + long_body + "\n" +
                           repeat("\u3000", 100) + "【二】\n";
  for (Encoding e : {Encoding::Utf8, Encoding::Gbk}) {
    SCOPED_TRACE(text::encoding_name(e));
    write_file(home.root() / "n.txt", e == Encoding::Gbk ? gbk(text) : text);
    auto file = open_novel_file(home.root() / "n.txt");
    ASSERT_TRUE(file);
    auto found = scan_headings(file->fd(), e, *rule);
    ASSERT_TRUE(found) << found.error().text();
    std::vector<std::string> titles;
    for (const auto& c : *found) titles.push_back(c.title);
    EXPECT_EQ(titles, (std::vector<std::string>{emoji, "【一】", "【二】"}));
  }
}

TEST(HeadingRule, WhenTheDefaultPlainlyFailed) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> starts;
    std::uint64_t size;
    bool failed;
  };
  const std::uint64_t kb = 1024;
  // A split counts as failed when a nonempty file has no heading, when a file of 101 KB has just
  // two, or when the preface or the last chapter takes more than half. With headings at 10 and 60
  // of 101 KB the longest stretch is 50, below 50.5, so the low count alone decides. A stretch of
  // 50 out of 100 is exactly half and passes.
  const std::vector<Case> cases = {
      {"empty file", {}, 0, false},
      {"no heading at all", {}, 10, true},
      {"two headings over 100 KB", {10 * kb, 60 * kb}, 101 * kb, true},
      {"three even headings over 100 KB", {0, 40 * kb, 80 * kb}, 120 * kb, false},
      {"two even headings under 100 KB", {0, 40 * kb}, 80 * kb, false},
      {"a preface of more than half", {60 * kb, 70 * kb, 80 * kb}, 100 * kb, true},
      {"a last chapter of more than half", {0, 10 * kb, 20 * kb}, 100 * kb, true},
      {"exactly half", {0, 50 * kb, 75 * kb}, 100 * kb, false},
  };
  for (const auto& c : cases) {
    std::vector<LocalChapter> chapters;
    for (auto s : c.starts) chapters.push_back({"第一章", s});
    EXPECT_EQ(default_plainly_failed(chapters, c.size), c.failed) << c.name;
  }
}

// A classic headed 第…回: every kind of numeral, and body paragraphs that mention 第…章
// and 第…回 (in lines too long to be titles, or not at a line's start).
struct Classic {
  std::string text;  // UTF-8
  std::vector<std::string> titles;
};
// Numerals repeat after 13 chapters, but the running index keeps the titles distinct. The long
// body line has 67 characters, above the default's limit of 50, and the short one has 第三回 in
// mid-line. So the default finds nothing, and Hui finds just the titles.
Classic classic(std::size_t chapters) {
  const std::vector<std::string> numbers = {
      "第001回", "第二回", "第〇〇三回", "第四回",   "第五回",   "第六回",     "第七回",
      "第八回",  "第九回", "第一○回",    "第一一回", "第十二回", "第一一九回",
  };
  Classic c;
  c.text =
      "　　话说天下大势，分久必合，合久必分。此书共分若干回，其中第三章所记之事尤为紧要，"
      "看官听说，且听下回分解，再听下回分解，又听下回分解。\n";
  for (std::size_t i = 0; i < chapters; ++i) {
    std::string title = numbers[i % numbers.size()] + " 标题" + std::to_string(i);
    c.titles.push_back(title);
    c.text += "　　" + title + "\n";
    c.text += "　　且说那人走到门前，忽然想起书中第三章的一段旧话，便停了脚步，" +
              repeat("细细思量了许久，", 4) + "方才进去。\n";
    c.text += "他读到第三回时睡着了。\n";
  }
  return c;
}

// Finds where each heading line starts by searching the stored bytes. The offsets point at the two
// ideographic spaces before the title, because a chapter starts with its line. The lines must be
// given in file order, as a search continues after the previous hit, and the needle ends in a
// newline so that a title can't match the beginning of a longer one.
std::vector<std::uint64_t> starts_of(const std::string& bytes,
                                     const std::vector<std::string>& lines, Encoding e) {
  std::vector<std::uint64_t> out;
  std::size_t from = 0;
  for (const auto& l : lines) {
    const std::string needle = e == Encoding::Gbk ? gbk("　　" + l + "\n") : "　　" + l + "\n";
    from = bytes.find(needle, from);
    out.push_back(from);
    from += needle.size();
  }
  return out;
}

TEST(Detect, AClassicHeadedHuiFallsBackToHui) {
  test_support::TempHome home;
  for (Encoding e : {Encoding::Gbk, Encoding::Utf8}) {
    SCOPED_TRACE(text::encoding_name(e));
    const Classic c = classic(13);
    const std::string bytes = e == Encoding::Gbk ? gbk(c.text) : c.text;
    fs::path file = home.root() / "classic.txt";
    write_file(file, bytes);
    auto opened = open_novel_file(file);
    ASSERT_TRUE(opened);
    // The default alone finds nothing: the 第三章 lines are too long to be titles.
    auto plain = detect_novel(opened->fd(), HeadingRule(), false);
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_TRUE(plain->chapters.empty());
    EXPECT_FALSE(plain->fell_back);

    // The same descriptor goes through detection a second time, so the result must not depend on
    // the position the first pass left. Fallback is on here, and the empty default split triggers
    // it.
    auto d = detect_novel(opened->fd());
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->encoding, e);
    EXPECT_TRUE(d->fell_back);
    EXPECT_EQ(d->rule, HeadingRule::listed(HeadingKind::Hui));
    const auto starts = starts_of(bytes, c.titles, e);
    ASSERT_EQ(d->chapters.size(), c.titles.size());
    for (std::size_t i = 0; i < c.titles.size(); ++i) {
      EXPECT_EQ(d->chapters[i], (LocalChapter{c.titles[i], starts[i]}));
    }
  }
}

TEST(Detect, FallbackNeedsTenHeadingsAndLeavesWellSplitNovelsAlone) {
  test_support::TempHome home;
  struct Case {
    std::string name;
    std::string text;
    HeadingKind kind;
    std::size_t chapters;
  };
  std::string well_split;
  // The file has as many 回 lines as 章 lines, twelve of each, so the count would allow a switch;
  // the default stays because its split did not fail.
  for (int i = 1; i <= 12; ++i) {
    well_split += "第" + std::to_string(i) + "章 标题\n正文\n第" + std::to_string(i) + "回 也在\n";
  }
  std::string volumes;
  for (int i = 1; i <= 10; ++i) volumes += "第" + std::to_string(i) + "卷\n正文\n";
  // Ten headings under the other rule are the threshold: nine leave the default in place, here
  // with an empty chapter list, and ten switch.
  const std::vector<Case> cases = {
      {"nine_hui_stay_one_chapter", classic(9).text, HeadingKind::Zhang, 0},
      {"ten_hui_fall_back", classic(10).text, HeadingKind::Hui, 10},
      {"well_split_keeps_the_default", well_split, HeadingKind::Zhang, 12},
      {"ten_volumes", volumes, HeadingKind::JuanBu, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(home.root() / "n.txt", c.text);
    auto d = detect_novel(home.root() / "n.txt");
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->rule.kind(), c.kind);
    EXPECT_EQ(d->fell_back, c.kind != HeadingKind::Zhang);
    EXPECT_EQ(d->chapters.size(), c.chapters);
  }
}

TEST(Detect, BodyMentionsOfAHeadingInsideLongLinesAreNoChapters) {
  test_support::TempHome home;
  std::string text = "序言\n";
  for (const char* n : {"一", "二", "三", "四"}) {
    text += std::string("第") + n + "章 山\n";
    // The default rule isn't anchored, so this line contains what it looks for and is kept out by
    // its length alone: 82 characters against a limit of 50.
    text += "　　他翻到第三章，又翻回第一章，" + repeat("反复看了又看，", 8) +
            "终于明白了这一章的意思。\n";
  }
  write_file(home.root() / "n.txt", gbk(text));
  auto d = detect_novel(home.root() / "n.txt");
  ASSERT_TRUE(d) << d.error().text();
  std::vector<std::string> titles;
  for (const auto& c : d->chapters) titles.push_back(c.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"第一章 山", "第二章 山", "第三章 山", "第四章 山"}));
  EXPECT_FALSE(d->fell_back);
}

std::string utf16(std::string_view s, Encoding e) {
  return encode(s, e == Encoding::Utf16Le ? "UTF-16LE" : "UTF-16BE");
}

// Zero bytes at the high-byte positions of UTF-16 code units in `e` and at the others.
std::pair<std::size_t, std::size_t> zeros(const std::string& bytes, Encoding e) {
  std::size_t high = 0, low = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != 0) continue;
    // In little-endian the high byte is the second of its pair, at an odd index; in big-endian it
    // is the first. A newline in UTF-16LE is 0A 00, whose zero is at index 1 and counts as high,
    // while U+3000 is 00 30 and counts as low.
    const bool odd = i % 2 == 1;
    ((odd == (e == Encoding::Utf16Le)) ? high : low)++;
  }
  return {high, low};
}

TEST(Detect, Utf16WithoutAMark) {
  test_support::TempHome home;
  // Chinese text puts most of its zero bytes where ASCII would not: U+3000, 一, 开, 最
  // end in 00. Line breaks and punctuation tell the byte order instead.
  const std::string chinese =
      "第一章 开始\n　　一天，他最先开口：“一起走吧。”\n　　一路无话。\n"
      "第二章 上山\n　　他上去了，一一看过。\n";
  // Mostly ASCII: zero bytes at the high bytes, as the byte order has them. (Plain ASCII
  // in UTF-16 is valid UTF-8, with zero bytes, and is read as that; the full-width comma
  // is valid in neither UTF-8 nor GBK in either byte order.)
  const std::string english = "Chapter 1\nIt was a dark night，and cold.\nChapter 2\nThe end.\n";
  struct Case {
    std::string name;
    std::string utf8;
    Encoding encoding;
    HeadingRule rule;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"chinese_le", chinese, Encoding::Utf16Le, HeadingRule(), {"第一章 开始", "第二章 上山"}},
      {"chinese_be", chinese, Encoding::Utf16Be, HeadingRule(), {"第一章 开始", "第二章 上山"}},
      {"english_le",
       english,
       Encoding::Utf16Le,
       HeadingRule::listed(HeadingKind::Chapter),
       {"Chapter 1", "Chapter 2"}},
      {"english_be",
       english,
       Encoding::Utf16Be,
       HeadingRule::listed(HeadingKind::Chapter),
       {"Chapter 1", "Chapter 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = utf16(c.utf8, c.encoding);
    // Valid UTF-8 or GBK wins over UTF-16, so the sample must be malformed in both, or the
    // byte-order decision would not be tested.
    ASSERT_TRUE(text::decode(bytes, Encoding::Utf8).malformed);
    ASSERT_TRUE(text::decode(bytes, Encoding::Gbk).malformed);
    if (c.name.starts_with("chinese")) {
      auto [high, low] = zeros(bytes, c.encoding);
      EXPECT_LT(high, low) << "the zero bytes alone point the other way";
    }
    fs::path file = home.root() / (c.name + ".txt");
    write_file(file, bytes);
    auto opened = open_novel_file(file);
    ASSERT_TRUE(opened);
    auto d = detect_novel(opened->fd(), c.rule, false);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->encoding, c.encoding);
    std::vector<std::string> titles;
    for (const auto& ch : d->chapters) titles.push_back(ch.title);
    EXPECT_EQ(titles, c.titles);
    // Reading goes by the same offsets: chapter 1 is the second heading to the end (two
    // Chapter N headings are too few to leave the default: the whole text is chapter 0).
    auto novel = LocalNovel::open(file);
    ASSERT_TRUE(novel) << novel.error().text();
    std::string want = c.utf8;
    if (c.rule.is_default()) {
      ASSERT_TRUE((*novel)->set_chapter(1));
      want = c.utf8.substr(c.utf8.find(c.titles[1]));
    }
    auto text = (*novel)->content().join();
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, want);
  }
}

TEST(Detect, ValidUtf8OrGbkIsNeverUtf16AndOddFilesAreNotGuessed) {
  test_support::TempHome home;
  // GBK pairs with an ASCII letter and a zero byte between them: the zeros all sit where
  // UTF-16LE keeps ASCII's high bytes, and the bytes decode as UTF-16LE too.
  std::string gbk_zeros;
  // The zero bytes are appended as single chars because a zero inside a plain literal would end
  // the C string. A round is 8 bytes with zeros at offsets 5 and 7, both odd, which makes 400
  // zeros.
  for (int i = 0; i < 200; ++i) gbk_zeros += gbk("中文") + "a"s + '\0' + "b"s + '\0';
  std::string utf8_zeros;
  // Here a round is 6 bytes with zeros at offsets 2 and 4, the even positions where UTF-16BE has
  // its high bytes, yet the text is valid UTF-8 and must be read as that.
  for (int i = 0; i < 200; ++i) utf8_zeros += "ab"s + '\0' + "c"s + '\0' + "d";
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<Encoding> expected;
  };
  const std::vector<Case> cases = {
      {"gbk_with_zeros", gbk_zeros, Encoding::Gbk},
      {"utf8_with_zeros", utf8_zeros, Encoding::Utf8},
      // Even, clean in both orders, and no evidence either way.
      {"no_evidence", "\x61\x80\xff\xff\xc3\x28\xfe\x20"s, std::nullopt},
      // Odd length: not UTF-16.
      {"odd_length", utf16("第一章，", Encoding::Utf16Le) + "\x80"s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shows that the GBK sample would pass as UTF-16LE too, with its zeros where that byte order
    // expects them; the result therefore depends on GBK being preferred.
    if (c.name == "gbk_with_zeros") {
      ASSERT_FALSE(text::decode(c.bytes, Encoding::Utf16Le).malformed);
      auto [high, low] = zeros(c.bytes, Encoding::Utf16Le);
      ASSERT_GT(high, 0u);
      ASSERT_EQ(low, 0u);
      ASSERT_TRUE(text::decode(c.bytes, Encoding::Utf8).malformed);
    }
    write_file(home.root() / "n.txt", c.bytes);
    auto d = detect_novel(home.root() / "n.txt");
    if (c.expected) {
      ASSERT_TRUE(d) << d.error().text();
      EXPECT_EQ(d->encoding, *c.expected);
    } else {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().text(), "无法识别编码（已尝试 UTF-8、GBK、UTF-16）");
    }
  }
}

}  // namespace
}  // namespace quire::novel
