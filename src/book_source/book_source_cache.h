#pragma once
// The imported book sources, stored as "book_sources.json" in the data directory.
#include <cstddef>
#include <string_view>
#include <vector>

#include "book_source/book_source.h"
#include "runtime/app_error.h"

namespace quire::book_source {

class BookSourceCache {
 public:
  // In import order; never two with the same identity (bookSourceUrl, bookSourceName).
  std::vector<BookSource> book_sources;

  // A file that cannot be opened is an empty list; one that does not read as the stored
  // list is an error with the reader's message.
  static Result<BookSourceCache> load();
  // Reads the stored list from its text.
  static Result<BookSourceCache> parse(std::string_view text);
  // Writes every source with all its keys.
  Result<void> save() const;

  // Removes the first source with the same identity, then appends `source`: importing
  // a source again replaces it and moves it to the end.
  void import_source(BookSource source);
  void remove(std::size_t index);
  // The source with this identity, or null.
  const BookSource* find(std::string_view url, std::string_view name) const;

  friend bool operator==(const BookSourceCache&, const BookSourceCache&) = default;
};

}  // namespace quire::book_source
