#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "text/line_break.h"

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
      // A control character is drawn as one blank or replacement cell: it takes a column.
      {"\t中文字", 6, {"\t中文", "字"}},
      {"a\x1b"
       "bcd",
       4,
       {"a\x1b"
        "bc",
        "d"}},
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

// Sum of the squared unused columns of every line but the last.
std::int64_t raggedness(const Lines& lines, int width) {
  std::int64_t cost = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::int64_t slack = width - display_width(lines[i]);
    cost += slack * slack;
  }
  return cost;
}

// The least raggedness over every choice of breaks, by trying them all.
std::int64_t best_raggedness(std::string_view text, int width) {
  std::vector<BreakPiece> pieces;
  line_break_pieces(text, pieces);
  const std::size_t n = pieces.size();
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (std::uint32_t mask = 0; mask < (1u << (n - 1)); ++mask) {
    std::int64_t cost = 0, line = 0;
    bool ok = true;
    for (std::size_t k = 0; k < n && ok; ++k) {
      const std::int64_t visible = line + pieces[k].width;
      const bool ends = k + 1 == n || (mask >> k & 1);
      if (visible > width) ok = false;
      if (ends) {
        if (k + 1 < n) cost += (width - visible) * (width - visible);
        line = 0;
      } else {
        line = visible + pieces[k].space;
      }
    }
    if (ok) best = std::min(best, cost);
  }
  return best;
}

TEST(Wrap, OptimalFitIsOptimal) {
  const std::vector<std::string> words = {"a",  "bb", "ccc", "dddd", "中", "文字",
                                          "，", "。", "“",   "”",    "（"};
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> count(2, 12), pick(0, words.size() - 1);
  std::uniform_int_distribution<int> widths(4, 12), space(0, 2);
  int checked = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::size_t i = 0, n = count(rng); i < n; ++i) {
      text += words[pick(rng)];
      if (space(rng) == 0) text += " ";
    }
    const int width = widths(rng);
    std::vector<BreakPiece> pieces;
    line_break_pieces(text, pieces);
    if (pieces.size() > 14 || display_width(text) <= width) continue;
    bool too_wide = false;
    for (const auto& p : pieces) too_wide |= p.width > width;
    if (too_wide) continue;
    auto lines = wrap_lines(text, width);
    for (const auto& l : lines) ASSERT_LE(display_width(l), width) << text;
    ASSERT_EQ(raggedness(lines, width), best_raggedness(text, width)) << text << " @" << width;
    ++checked;
  }
  EXPECT_GT(checked, 1000);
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
