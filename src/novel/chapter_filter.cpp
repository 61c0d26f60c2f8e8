/*
 * Picks chapters by title or index and checks the search text, with one number parser behind both,
 * so a number the check accepts is one the filter can look up.
 */
#include "novel/chapter_filter.h"

#include <limits>

namespace quire::novel {

std::optional<std::uint64_t> parse_chapter_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps. At 1844674407370955161 a next digit of 5
    // gives the maximum and passes, while 6 fails.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<ChapterTitle> filter_chapters(const std::vector<ChapterTitle>& items,
                                          std::string_view filter) {
  if (filter.empty()) return items;
  std::vector<ChapterTitle> out;
  if (filter.front() == '$') {
    auto index = parse_chapter_index(filter.substr(1));
    if (!index) return out;
    for (const auto& item : items) {
      if (item.index == *index) out.push_back(item);
    }
    return out;
  }
  for (const auto& item : items) {
    // The search compares bytes, so letter case matters.
    if (item.title.find(filter) != std::string::npos) out.push_back(item);
  }
  return out;
}

SearchCheck check_chapter_search(std::string_view text) {
  // A lone "$" is invalid too, because the empty rest is not a number.
  if (!text.empty() && text.front() == '$' && !parse_chapter_index(text.substr(1))) {
    return {false, "请输入正确的数字"};
  }
  return {true, ""};
}

}  // namespace quire::novel
