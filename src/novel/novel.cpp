/*
 * Steps a novel one chapter forward or back through set_chapter, treating either end of the list
 * as no move.
 */
#include "novel/novel.h"

namespace quire::novel {

Result<std::optional<std::size_t>> next_chapter(Novel& novel, std::size_t current) {
  auto count = novel.chapter_count();
  if (!count) return fail(count.error());
  // Adding to current avoids count - 1, which would wrap for an empty list.
  if (current + 1 >= *count) return std::optional<std::size_t>{};
  if (auto set = novel.set_chapter(current + 1); !set) return fail(set.error());
  return std::optional<std::size_t>{current + 1};
}

Result<std::optional<std::size_t>> previous_chapter(Novel& novel, std::size_t current) {
  if (current == 0) return std::optional<std::size_t>{};
  if (auto set = novel.set_chapter(current - 1); !set) return fail(set.error());
  return std::optional<std::size_t>{current - 1};
}

}  // namespace quire::novel
