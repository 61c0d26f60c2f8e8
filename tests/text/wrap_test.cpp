#include <gtest/gtest.h>

#include "text/width.h"
#include "text/wrap.h"

namespace quire::text {
namespace {

using Lines = std::vector<std::string>;

TEST(Wrap, Cases) {
  struct Case {
    std::string text;
    int width;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"", 10, {}},
      {"\n", 10, {""}},
      {"a\n", 10, {"a"}},
      {"hello world", 20, {"hello world"}},
      {"hello world", 5, {"hello", "world"}},
      {"a\n\nb", 10, {"a", "", "b"}},
      {"a\r\nb\r\n", 10, {"a", "b"}},
      {"a\r\n\r\nb\r", 10, {"a", "", "b\r"}},
      {"trailing   ", 20, {"trailing"}},
      // Over-long words are broken inside.
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"xx abcdefghij", 4, {"xx", "abcd", "efgh", "ij"}},
      // Between any two ideographs.
      {"第一章开始了", 4, {"第一", "章开", "始了"}},
      {"第一章开始了", 5, {"第一", "章开", "始了"}},
      // No break before a closing fullwidth punctuation mark.
      {"一二三，四", 6, {"一二", "三，四"}},
      // A character wider than the width gets a line of its own.
      {"中文", 1, {"中", "文"}},
      // A width below 1 counts as 1.
      {"ab", 0, {"a", "b"}},
      // Hard breaks inside a line are kept.
      {"ab\u2028cd", 10, {"ab\u2028", "cd"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_lines(c.text, c.width), c.lines) << c.text << " @" << c.width;
    EXPECT_EQ(wrapped_line_count(c.text, c.width), c.lines.size()) << c.text << " @" << c.width;
  }
}

TEST(Wrap, OptimalFitDiffersFromGreedy) {
  // Greedy fills the first line and leaves a 4-column hole (cost 16); the optimal
  // fit spreads the slack as 3 + 1 (cost 9 + 1).
  const std::string text = "aaa bb cc ddddd";
  EXPECT_EQ(wrap_lines_greedy(text, 6), (Lines{"aaa bb", "cc", "ddddd"}));
  EXPECT_EQ(wrap_lines(text, 6), (Lines{"aaa", "bb cc", "ddddd"}));
}

TEST(Wrap, CjkLinesNeverExceedTheWidth) {
  std::string para;
  for (int i = 0; i < 400; ++i) para += (i % 17 == 16) ? "，" : (i % 29 == 0 ? "ab " : "字");
  const std::string text = "　　" + para + "\n" + para;
  for (int width : {1, 2, 3, 7, 10, 33, 80}) {
    auto lines = wrap_lines(text, width);
    EXPECT_EQ(lines.size(), wrapped_line_count(text, width));
    std::string joined;
    for (const auto& l : lines) {
      EXPECT_LE(display_width(l), std::max(width, 2)) << l;
      joined += l;
    }
    // Nothing but breaking spaces is lost.
    std::string expect;
    for (char ch : text)
      if (ch != ' ' && ch != '\n') expect += ch;
    std::string got;
    for (char ch : joined)
      if (ch != ' ') got += ch;
    EXPECT_EQ(got, expect) << width;
  }
  // At an even width every line of pure ideographs is full except the last.
  std::string ideographs;
  for (int i = 0; i < 30; ++i) ideographs += "字";
  auto full = wrap_lines(ideographs, 8);
  ASSERT_EQ(full.size(), 8u);
  for (std::size_t i = 0; i + 1 < full.size(); ++i) EXPECT_EQ(display_width(full[i]), 8);
}

}  // namespace
}  // namespace quire::text
