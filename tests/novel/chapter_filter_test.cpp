/*
 * Pins down how a chapter list is narrowed. Text after a leading dollar sign picks one zero-based
 * index, while other text keeps the titles that contain it. A malformed or overflowing index
 * yields an empty list from the filter; the validator reports malformed forms with a message.
 */
#include <gtest/gtest.h>

#include "novel/chapter_filter.h"

namespace quire::novel {
namespace {

// Each index equals the position in the list, which lets the filter test look a result's title up
// again through items[item.index].
std::vector<ChapterTitle> twelve() {
  const char* n[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "十一", "十二"};
  std::vector<ChapterTitle> items;
  for (std::size_t i = 0; i < 12; ++i) items.push_back({std::string("第") + n[i] + "章", i});
  return items;
}

TEST(ChapterFilter, Cases) {
  struct Case {
    std::string filter;
    std::vector<std::size_t> indexes;
  };
  const std::vector<Case> cases = {
      {"", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"$11", {11}},
      {"$+3", {3}},
      {"$0", {0}},
      {"$007", {7}},
      {"$12", {}},
      {"$-3", {}},
      {"$", {}},
      {"$x", {}},
      {"$ 3", {}},
      {"$18446744073709551615", {}},
      {"$18446744073709551616", {}},
      {"十", {9, 10, 11}},
      {"第十一", {10}},
      {"章", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"第十三章", {}},
  };
  const auto items = twelve();
  for (const auto& c : cases) {
    std::vector<std::size_t> got;
    for (const auto& item : filter_chapters(items, c.filter)) {
      EXPECT_EQ(item.title, items[item.index].title);
      got.push_back(item.index);
    }
    EXPECT_EQ(got, c.indexes) << c.filter;
  }
}

TEST(ChapterFilter, SearchValidator) {
  struct Case {
    std::string text;
    SearchCheck check;
  };
  const std::vector<Case> cases = {
      {"", {true, ""}},
      {"十", {true, ""}},
      {"$3", {true, ""}},
      {"$+3", {true, ""}},
      {"$-3", {false, "请输入正确的数字"}},
      {"$", {false, "请输入正确的数字"}},
      {"$3a", {false, "请输入正确的数字"}},
      {"a$", {true, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_chapter_search(c.text), c.check) << c.text;
  // The largest 64-bit value still parses, so its empty result above comes from there being no
  // such chapter.
  EXPECT_EQ(parse_chapter_index("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(parse_chapter_index("+"));
}

}  // namespace
}  // namespace quire::novel
