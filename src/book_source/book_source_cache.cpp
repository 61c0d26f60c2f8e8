/*
 * Holds the imported sources in one vector and carries them between memory and a JSON file. load
 * fetches the text and parse turns it into the list; import_source and remove change the vector
 * alone, so a change lasts only once save has run.
 */
#include "book_source/book_source_cache.h"

#include <algorithm>

#include "cache/data_dir.h"
#include "cache/json_file.h"

namespace quire::book_source {

Result<BookSourceCache> BookSourceCache::parse(std::string_view text) {
  auto sources = parse_stored_book_sources(text);
  if (!sources) return fail(AppError::book_source(sources.error().text()));
  BookSourceCache cache;
  cache.book_sources = std::move(*sources);
  return cache;
}

Result<BookSourceCache> BookSourceCache::load() {
  auto path = cache::book_sources_path();
  if (!path) return fail(path.error());
  auto text = cache::read_stored_file(*path);
  if (!text) return fail(text.error());
  if (!*text) return BookSourceCache{};
  return parse(**text);
}

Result<void> BookSourceCache::save() const {
  auto path = cache::book_sources_path();
  if (!path) return fail(path.error());
  return cache::save_json_value(*path, stored_book_sources_to_json(book_sources));
}

// Taken by value, `source` stays intact even when the caller passes an element of `book_sources`
// that the erase below destroys.
void BookSourceCache::import_source(BookSource source) {
  auto same = std::find_if(book_sources.begin(), book_sources.end(), [&](const BookSource& s) {
    return s.book_source_url == source.book_source_url &&
           s.book_source_name == source.book_source_name;
  });
  if (same != book_sources.end()) book_sources.erase(same);
  book_sources.push_back(std::move(source));
}

void BookSourceCache::remove(std::size_t index) {
  if (index < book_sources.size())
    book_sources.erase(book_sources.begin() + static_cast<std::ptrdiff_t>(index));
}

// The pointer leads into the vector, so a later import_source or remove may leave it dangling.
const BookSource* BookSourceCache::find(std::string_view url, std::string_view name) const {
  for (const auto& s : book_sources)
    if (s.book_source_url == url && s.book_source_name == name) return &s;
  return nullptr;
}

}  // namespace quire::book_source
