/*
 * Keeps the stored list of book sources in step with its file. A list that load has read logs each
 * import_source and remove, besides changing itself. Its save reads the file again, replays the
 * log on that fresh copy and writes the copy, so what another process stored meanwhile survives. A
 * list not read from the file has no log and is written whole.
 */
#include "book_source/book_source_cache.h"

#include <algorithm>

#include "cache/data_dir.h"
#include "cache/json_file.h"

namespace quire::book_source {

Result<BookSourceCache> BookSourceCache::parse(std::string_view text) {
  auto sources = parse_stored_book_sources(text);
  if (!sources) return fail(to_app_error(sources.error()));
  BookSourceCache cache;
  cache.book_sources = std::move(*sources);
  return cache;
}

Result<BookSourceCache> BookSourceCache::load() {
  auto path = cache::book_sources_path();
  if (!path) return fail(path.error());
  auto text = cache::read_stored_file(*path);
  if (!text) return fail(text.error());
  BookSourceCache c;
  // Without a text the list stays empty but still counts as read from the file, so later changes
  // are logged.
  if (*text) {
    auto parsed = parse(**text);
    if (!parsed) return fail(parsed.error());
    c = std::move(*parsed);
  }
  c.from_file_ = true;
  return c;
}

namespace {

auto same_identity(const BookSource& source) {
  return [&source](const BookSource& s) {
    return s.book_source_url == source.book_source_url &&
           s.book_source_name == source.book_source_name;
  };
}

}  // namespace

Result<void> BookSourceCache::save() const {
  auto path = cache::book_sources_path();
  if (!path) return fail(path.error());
  if (!from_file_) return cache::save_json_value(*path, stored_book_sources_to_json(book_sources));
  if (changes_.empty()) return {};
  auto now = load();
  if (!now) return fail(now.error());
  // Replayed in the order made: a source imported and then removed must end up gone.
  for (const Change& c : changes_) {
    if (c.imported) {
      now->import_source(c.source);
    } else if (auto it = std::ranges::find_if(now->book_sources, same_identity(c.source));
               it != now->book_sources.end()) {
      now->book_sources.erase(it);
    }
  }
  auto r = cache::save_json_value(*path, stored_book_sources_to_json(now->book_sources));
  // A failed write keeps the log, so the next save replays it.
  if (r) changes_.clear();
  return r;
}

void BookSourceCache::import_source(BookSource source) {
  auto same = std::ranges::find_if(book_sources, same_identity(source));
  if (same != book_sources.end()) book_sources.erase(same);
  // Copied into the log before the move below empties source.
  if (from_file_) changes_.push_back({true, source});
  book_sources.push_back(std::move(source));
}

void BookSourceCache::remove(std::size_t index) {
  if (index >= book_sources.size()) return;
  const auto at = book_sources.begin() + static_cast<std::ptrdiff_t>(index);
  if (from_file_) changes_.push_back({false, std::move(*at)});
  book_sources.erase(at);
}

const BookSource* BookSourceCache::find(std::string_view url, std::string_view name) const {
  for (const auto& s : book_sources)
    if (s.book_source_url == url && s.book_source_name == name) return &s;
  return nullptr;
}

}  // namespace quire::book_source
