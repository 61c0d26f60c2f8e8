/*
 * Checks how an area is divided into rows or columns by a list of constraints, and how a smaller
 * rectangle is centred in a larger one.
 */
#include <gtest/gtest.h>

#include "kit/draw/layout.h"

namespace quire::kit::draw {
namespace {

using C = Constraint;

TEST(Layout, SplitsByLengthPercentageMinAndFill) {
  struct Case {
    const char* name;
    int total;
    std::vector<Constraint> parts;
    std::vector<int> sizes;
  };
  // Fixed and percentage parts are taken first and fills share what is left: 20 - 3 - 2 = 15. Two
  // 33% parts of 10 round down to 3 each, which leaves 4, and weights 1 and 2 split 12 into 4 and
  // 8.
  const std::vector<Case> cases = {
      {"lengths and a fill", 20, {C::length(3), C::fill(), C::length(2)}, {3, 15, 2}},
      {"percentages round down", 10, {C::percentage(33), C::percentage(33), C::fill()}, {3, 3, 4}},
      {"fills share by weight", 12, {C::fill(1), C::fill(2)}, {4, 8}},
      {"min takes the rest without fill", 10, {C::length(4), C::min(2)}, {4, 6}},
      {"min keeps its minimum beside a fill", 10, {C::min(3), C::fill()}, {3, 7}},
      {"later parts are cut when short", 5, {C::length(4), C::length(4)}, {4, 1}},
      {"unused space stays at the end", 10, {C::length(2), C::percentage(50)}, {2, 5}},
      {"a zero area", 0, {C::length(2), C::fill()}, {0, 0}},
  };
  for (const auto& c : cases) {
    auto rows = split_rows(Rect{0, 0, 7, c.total}, c.parts);
    ASSERT_EQ(rows.size(), c.sizes.size()) << c.name;
    // Adds up the heights so far, so each row has to start exactly where the one before it ended.
    int y = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].height, c.sizes[i]) << c.name << " part " << i;
      EXPECT_EQ(rows[i].y, y) << c.name << " part " << i;
      EXPECT_EQ(rows[i].width, 7) << c.name;
      y += rows[i].height;
    }
  }
}

TEST(Layout, ColumnsStartAtTheAreaLeftEdge) {
  auto cols = split_columns(Rect{5, 2, 10, 3}, {C::percentage(50), C::fill()});
  EXPECT_EQ(cols[0], (Rect{5, 2, 5, 3}));
  EXPECT_EQ(cols[1], (Rect{10, 2, 5, 3}));
}

TEST(Layout, CenteredRectangle) {
  // The offsets are half of the space left: (80 - 40) / 2 = 20 and (24 - 6) / 2 = 9.
  EXPECT_EQ(centered(Rect{0, 0, 80, 24}, C::percentage(50), C::length(6)), (Rect{20, 9, 40, 6}));
  // Sizes larger than the area are cut to it, which keeps the offsets from going negative.
  EXPECT_EQ(centered(Rect{0, 0, 10, 4}, C::length(20), C::length(6)), (Rect{0, 0, 10, 4}));
}

}  // namespace
}  // namespace quire::kit::draw
