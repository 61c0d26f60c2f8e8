/*
 * Checks how many terminal columns text takes, where a line may break and what counts as white
 * space at its ends. Most tests compare fixed examples, several with malformed UTF-8. The line
 * break test instead generates random texts and requires the fast route and ICU to agree on each
 * of them, so a change to the fast route is measured against ICU.
 */
#include <gtest/gtest.h>

#include <random>

#include "text/line_break.h"
#include "text/utf8.h"
#include "text/width.h"

namespace quire::text {
namespace {

TEST(CharWidth, ByEastAsianWidthAndCategory) {
  struct Case {
    char32_t c;
    int width;
  };
  // Fullwidth `Ａ` takes two columns and halfwidth `ｱ` one; combining and zero width characters
  // take none, while control characters count as one.
  const std::vector<Case> cases = {
      {U'a', 1},      {U' ', 1},      {U'中', 2},     {U'，', 2},     {U'\u3000', 2},
      {U'Ａ', 2},     {U'ｱ', 1},      {U'é', 1},      {U'\u0301', 0}, {U'\u200B', 0},
      {U'\u200D', 0}, {U'\uFEFF', 0}, {U'\t', 1},     {U'\x1b', 1},   {U'\x7f', 1},
      {U'\u0085', 1}, {U'가', 2},     {U'\u1160', 0}, {U'😀', 2},     {U'\U00020000', 2},
      {U'\u00AD', 1}, {U'…', 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(char_width(c.c), c.width) << std::hex << static_cast<unsigned>(c.c);
}

TEST(DisplayWidth, SumsDecodedCharacters) {
  EXPECT_EQ(display_width(""), 0);
  EXPECT_EQ(display_width("abc"), 3);
  // Five ideographs of two columns each and one space make 11.
  EXPECT_EQ(display_width("第一章 开始"), 11);
  // CC 81 is the combining acute accent U+0301, which adds no column to the `e`.
  EXPECT_EQ(display_width("e\xCC\x81"), 1);
  // A malformed byte counts as one replacement character.
  EXPECT_EQ(display_width("a\xFF"
                          "b"),
            3);
}

TEST(Utf8, MalformedSequencesBecomeReplacementsByMaximalSubpart) {
  EXPECT_EQ(to_valid_utf8("a\xE4\xB8z"), "a\uFFFDz");
  // C0 can never start a valid sequence and AF is only a continuation byte, so each is replaced on
  // its own.
  EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\uFFFD\uFFFD");
  EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(to_valid_utf8("中文"), "中文");
}

TEST(LineBreaks, BetweenIdeographsAndAfterSpaces) {
  auto b = line_break_opportunities("中文 ab，cd");
  std::vector<std::size_t> offsets;
  // Offsets count UTF-8 bytes: the ideographs end at 3 and 6, the space at 7, the comma at 12 and
  // the text at 14. The end of the text is listed too, but not as mandatory.
  for (auto& o : b) offsets.push_back(o.offset);
  // 中|文 |ab，|cd : no break before the fullwidth comma, none inside "ab".
  EXPECT_EQ(offsets, (std::vector<std::size_t>{3, 7, 12, 14}));
  for (auto& o : b) EXPECT_FALSE(o.mandatory);
  auto hard = line_break_opportunities("a\u2028b");
  ASSERT_EQ(hard.size(), 2u);
  EXPECT_TRUE(hard[0].mandatory);
}

TEST(LineBreaks, FastRouteAgreesWithIcu) {
  // Every class of the fast route (wide and narrow brackets, quotes, the ideographic
  // space, ellipsis, dashes), plus a few characters that send a text to ICU.
  const std::vector<std::string> alphabet = {
      "中", "文", "，", "。", "、", "！", "？", "：", "；",     "…", "—",  "“", "”", "‘",  "’",
      "《", "》", "「", "」", "（", "）", "·",  "～", "\u3000", "a", "Z",  " ", " ", "(",  ")",
      "[",  "]",  "\t", "é",  "ー", "々", "\"", "'",  "«",      "»", "ぁ", "—", "‼", "〜", "😀",
  };
  const std::vector<std::string> others = {"1",      ".",      ",", "-", "/",
                                           "\u0301", "\u00A0", "$", "%", "\u200B"};
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> len(1, 24), pick(0, alphabet.size() - 1),
      other(0, others.size() - 1);
  std::uniform_int_distribution<int> coin(0, 9);
  std::vector<BreakOpportunity> fast, icu;
  for (int round = 0; round < 50000; ++round) {
    std::string s;
    // In every fourth round each character has a one in ten chance of coming from `others`; the
    // remaining 37,500 rounds draw from `alphabet` alone.
    for (std::size_t i = 0, n = len(rng); i < n; ++i)
      s += coin(rng) == 0 && round % 4 == 0 ? others[other(rng)] : alphabet[pick(rng)];
    line_break_opportunities(s, fast);
    line_break_opportunities_icu(s, icu);
    // Makes a failure readable by printing both lists, with a mandatory break at offset 4 shown as
    // `4!`.
    auto show = [](const std::vector<BreakOpportunity>& v) {
      std::string r;
      for (auto& b : v) r += std::to_string(b.offset) + (b.mandatory ? "! " : " ");
      return r;
    };
    // Equal strings also mean equally long lists, so indexing `icu` by the size of `fast` below
    // stays in range.
    ASSERT_EQ(show(fast), show(icu)) << s;
    for (std::size_t i = 0; i < fast.size(); ++i) {
      ASSERT_EQ(fast[i].offset, icu[i].offset) << s;
      ASSERT_EQ(fast[i].mandatory, icu[i].mandatory) << s;
    }
  }
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\u3000文字\u00a0\n"), "文字");
  EXPECT_EQ(trim_white_space("\u200b文字"), "\u200b文字");  // zero width space is not White_Space
  EXPECT_EQ(trim_white_space("\u2003\u2028"), "");
  EXPECT_EQ(trim_white_space("a b"), "a b");
  // A malformed byte is not white space and is returned as it stands, not replaced.
  EXPECT_EQ(trim_white_space("\xff "), "\xff");
}

}  // namespace
}  // namespace quire::text
