#pragma once
// Filtering the chapter selector's list: by title text, or "$N" for the chapter of index N.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novel/novel.h"

namespace quire::novel {

// A decimal unsigned 64-bit integer: an optional "+", then at least one digit, nothing
// else, no overflow.
std::optional<std::uint64_t> parse_chapter_index(std::string_view text);

// The items that pass `filter`, in order, each keeping its own index: all for an empty
// filter; for "$N" the item whose index is N (none when N is not a number as above);
// otherwise those whose title contains the filter text.
std::vector<ChapterTitle> filter_chapters(const std::vector<ChapterTitle>& items,
                                          std::string_view filter);

struct SearchCheck {
  bool valid;
  std::string message;
  friend bool operator==(const SearchCheck&, const SearchCheck&) = default;
};

// The validator of the search box: a text starting with "$" must go on with a number as
// above ("请输入正确的数字" otherwise); any other text is valid.
SearchCheck check_chapter_search(std::string_view text);

}  // namespace quire::novel
