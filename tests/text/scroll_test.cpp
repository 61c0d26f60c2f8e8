#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/scroll.h"
#include "text/wrap.h"

namespace quire::text {
namespace {

TEST(Scroll, MaximumFromLinesAndHeight) {
  struct Case {
    std::size_t lines;
    int height;
    std::size_t max;
  };
  // Line count minus (height minus 3), 0 when that is negative; below a height of 3
  // the subtracted value is itself negative.
  const std::vector<Case> cases = {
      {200, 23, 180}, {20, 23, 0}, {10, 23, 0}, {21, 23, 1}, {10, 3, 10},
      {10, 2, 11},    {10, 0, 13}, {0, 2, 1},   {0, 3, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(max_scroll(c.lines, c.height), c.max) << c.lines << " " << c.height;
  EXPECT_EQ(inner_width(82), 80);
  EXPECT_EQ(inner_width(1), 0);
}

TEST(Scroll, PositionSurvivesRewrapping) {
  // 200 wrapped lines of a real text at height 23: PageDown from the top gives 5/180.
  std::string chapter;
  for (int i = 0; i < 200; ++i) chapter += "　　这是一行不长的正文。\n";
  chapter.pop_back();
  std::size_t lines = wrapped_line_count(chapter, inner_width(82));
  ASSERT_EQ(lines, 200u);
  std::size_t max = max_scroll(lines, 23);
  EXPECT_EQ(max, 180u);
  auto move = scroll_key(ScrollKey::PageDown, scroll_from_percent(0.0, max), max);
  ASSERT_TRUE(move.line_percent);
  EXPECT_EQ(*move.line_percent, 5.0 / 180.0);
  EXPECT_EQ(scroll_from_percent(*move.line_percent, max), 5u);
  // Narrower, half of the lines take two rows: 300 lines, maximum 280, scroll 7.
  std::string mixed;
  for (int i = 0; i < 200; ++i) mixed += (i % 2 ? "　　这是一行不长的正文。\n" : "短行。\n");
  mixed.pop_back();
  ASSERT_EQ(wrapped_line_count(mixed, 16), 300u);
  std::size_t max300 = max_scroll(wrapped_line_count(mixed, 16), 23);
  EXPECT_EQ(max300, 280u);
  EXPECT_EQ(scroll_from_percent(*move.line_percent, max300), 7u);
}

TEST(Scroll, PercentFromScroll) {
  EXPECT_EQ(percent_from_scroll(0, 0), 0.0);
  EXPECT_EQ(percent_from_scroll(90, 180), 0.5);
  EXPECT_EQ(scroll_from_percent(1.0, 180), 180u);
  EXPECT_EQ(scroll_from_percent(0.5, 181), 90u);  // round(90500) / 1000
  EXPECT_EQ(scroll_from_percent(7.0, 10), 10u);
  EXPECT_EQ(scroll_from_percent(-1.0, 10), 0u);
}

TEST(Scroll, Keys) {
  struct Case {
    ScrollKey key;
    std::size_t scroll, max;
    std::optional<double> percent;
    ChapterRequest chapter;
  };
  using K = ScrollKey;
  using C = ChapterRequest;
  const std::vector<Case> cases = {
      {K::Up, 10, 100, 0.09, C::None},
      {K::Up, 0, 100, std::nullopt, C::None},
      {K::Down, 10, 100, 0.11, C::None},
      {K::Down, 100, 100, std::nullopt, C::Next},
      {K::Left, 50, 100, std::nullopt, C::Previous},
      {K::Right, 50, 100, std::nullopt, C::Next},
      {K::PageUp, 3, 100, 0.0, C::None},
      {K::PageUp, 50, 100, 0.45, C::None},
      {K::PageDown, 97, 100, 1.0, C::None},
      {K::PageDown, 0, 180, 5.0 / 180.0, C::None},
      {K::Home, 50, 100, 0.0, C::None},
      {K::End, 50, 100, 1.0, C::None},
      // A chapter that fits: Down asks for the next chapter at once, Up does nothing
      // the page acts on, paging keeps 0.
      {K::Down, 0, 0, std::nullopt, C::Next},
      {K::Up, 0, 0, std::nullopt, C::None},
      {K::PageDown, 0, 0, 0.0, C::None},
      {K::PageUp, 0, 0, 0.0, C::None},
  };
  for (const auto& c : cases) {
    auto m = scroll_key(c.key, c.scroll, c.max);
    EXPECT_EQ(m.chapter, c.chapter) << static_cast<int>(c.key) << " " << c.scroll;
    ASSERT_EQ(m.line_percent.has_value(), c.percent.has_value()) << static_cast<int>(c.key);
    if (c.percent) {
      EXPECT_DOUBLE_EQ(*m.line_percent, *c.percent) << static_cast<int>(c.key);
    }
  }
  // End then Home: back to the top, End stored exactly 1.
  EXPECT_EQ(*scroll_key(K::End, 0, 120).line_percent, 1.0);
  EXPECT_EQ(scroll_from_percent(*scroll_key(K::Home, 120, 120).line_percent, 120), 0u);
}

}  // namespace
}  // namespace quire::text
