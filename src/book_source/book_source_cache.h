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
  // Writes every source with all its keys. A list read from the file is written as the
  // file is now (another process may have written it meanwhile) with the imports and
  // removals made here since the load or the last save applied to it; nothing is written
  // when there are none, nor over a file that no longer reads.
  Result<void> save() const;

  // Removes the first source with the same identity, then appends `source`: importing
  // a source again replaces it and moves it to the end.
  void import_source(BookSource source);
  void remove(std::size_t index);
  // The source with this identity, or null.
  const BookSource* find(std::string_view url, std::string_view name) const;

  // The lists, not what was done to them.
  friend bool operator==(const BookSourceCache& a, const BookSourceCache& b) {
    return a.book_sources == b.book_sources;
  }

 private:
  struct Change {
    bool imported;  // else removed (the source's identity)
    BookSource source;
  };
  bool from_file_ = false;
  mutable std::vector<Change> changes_;  // since the load or the last save
};

}  // namespace quire::book_source
