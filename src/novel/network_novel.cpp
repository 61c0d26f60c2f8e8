/*
 * Serves a novel whose table of contents and chapter texts come from a book source's parser, and
 * stores its reading position as JSON. A novel starts in from_result or from_cache; its details
 * must then be set before load can fetch the chapters, and until that succeeds the chapter methods
 * return errors. Two locks divide the work: the engine's mutex covers the slow parser calls, while
 * mu_ guards details, chapters and position for short moments. No method holds both at once, so
 * asking for the position does not wait for a request.
 */
#include "novel/network_novel.h"

#include "cache/data_dir.h"
#include "cache/json_file.h"

namespace quire::novel {

namespace bs = book_source;

cache::Json network_cache_to_json(const NetworkNovelCache& c) {
  cache::Json j = cache::Json::object();
  j["book_url"] = c.book.book_url;
  const bs::OrderedJson info = bs::book_info_to_json(c.book.info);
  // The info's fields lie flat beside the other keys, because network_cache_from_text hands the
  // whole object to the book reader. The keys written after this loop replace an info field of the
  // same name.
  for (const auto& [k, v] : info.items()) j[k] = v;
  j["book_source_url"] = c.book_source_url;
  j["book_source_name"] = c.book_source_name;
  j["current_chapter"] = c.current_chapter;
  j["current_chapter_name"] = c.current_chapter_name;
  j["line_percent"] = c.line_percent;
  j["chapter_percent"] = c.chapter_percent;
  return j;
}

// The book is read from the same top-level object as the position fields. A JsonError from one of
// the required fields is turned into an AppError here, so callers only have to check the Result.
Result<NetworkNovelCache> network_cache_from_text(std::string_view text) {
  auto value = cache::parse_json(text);
  if (!value) return fail(value.error());
  auto book = bs::book_list_item_from_json(*value);
  if (!book) return fail(bs::to_app_error(book.error()));
  NetworkNovelCache c;
  c.book = std::move(*book);
  try {
    c.book_source_url = cache::required<std::string>(*value, "book_source_url");
    c.book_source_name = cache::required<std::string>(*value, "book_source_name");
    c.current_chapter = cache::required<std::size_t>(*value, "current_chapter");
    c.current_chapter_name = cache::required<std::string>(*value, "current_chapter_name");
    c.line_percent = cache::required<double>(*value, "line_percent");
    c.chapter_percent = cache::required<double>(*value, "chapter_percent");
  } catch (const cache::JsonError& e) {
    return fail(AppError::json(e.what()));
  }
  return c;
}

std::shared_ptr<NetworkNovel> NetworkNovel::from_result(bs::BookListItem book,
                                                        const bs::BookSourceParser& parser) {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<NetworkNovel> n(new NetworkNovel());
  n->book_ = std::move(book);
  n->source_url_ = parser.source().book_source_url;
  n->source_name_ = parser.source().book_source_name;
  n->engine_ = std::make_shared<Engine>(parser);
  return n;
}

Result<std::shared_ptr<NetworkNovel>> NetworkNovel::from_cache(
    const std::string& book_url, const std::vector<bs::BookSource>& sources) {
  auto path = cache::network_cache_path(book_url);
  if (!path) return fail(path.error());
  auto text = cache::read_stored_file(*path);
  if (!text) return fail(text.error());
  // A read can succeed and still hold no text; that counts as an error, since there is no record
  // to open from.
  if (!*text) return fail(AppError::io("No such file or directory (os error 2)"));
  auto stored = network_cache_from_text(**text);
  if (!stored) return fail(stored.error());
  const bs::BookSource* source = nullptr;
  for (const auto& s : sources) {
    // Both URL and name must match, so a source that kept its URL but was renamed is not found.
    // The first match wins.
    if (s.book_source_url == stored->book_source_url &&
        s.book_source_name == stored->book_source_name) {
      source = &s;
      break;
    }
  }
  if (!source) return fail(AppError::book_source("book source not found"));
  auto parser = bs::BookSourceParser::create(*source);
  if (!parser) return fail(bs::to_app_error(parser.error()));
  std::shared_ptr<NetworkNovel> n(new NetworkNovel());
  n->book_ = std::move(stored->book);
  n->source_url_ = source->book_source_url;
  n->source_name_ = source->book_source_name;
  n->engine_ = std::make_shared<Engine>(std::move(*parser));
  // The stored index cannot be checked yet, as no chapters are loaded; current_chapter() compares
  // it with the list later.
  n->current_ = stored->current_chapter;
  n->line_percent_ = stored->line_percent;
  return n;
}

std::optional<bs::BookInfo> NetworkNovel::details() const {
  std::lock_guard lk(mu_);
  return details_;
}

void NetworkNovel::set_details(bs::BookInfo info) {
  std::lock_guard lk(mu_);
  details_ = std::move(info);
}

// Only returns the details: the caller passes them to set_details, which load depends on. book_ is
// read without mu_ because nothing changes it once the novel is built.
Result<bs::BookInfo> NetworkNovel::fetch_details(std::stop_token st) {
  std::lock_guard engine(engine_->mu);
  auto info = engine_->parser.book_info(book_.book_url, st);
  if (!info) return fail(bs::to_app_error(info.error()));
  return std::move(*info);
}

Result<void> NetworkNovel::load(std::stop_token st) {
  std::optional<bs::BookInfo> info;
  {
    // The details are copied out so that mu_ is free again during the fetch below. A failed fetch
    // leaves chapters_ unset, and load can be called again.
    std::lock_guard lk(mu_);
    if (chapters_) return {};
    info = details_;
  }
  if (!info) return fail(AppError::message("book_info is none"));
  std::vector<bs::BookChapter> chapters;
  {
    std::lock_guard engine(engine_->mu);
    auto list = engine_->parser.chapter_list(*info, st);
    if (!list) return fail(bs::to_app_error(list.error()));
    chapters = std::move(*list);
  }
  std::lock_guard lk(mu_);
  chapters_ = std::move(chapters);
  return {};
}

bool NetworkNovel::has_chapters() const {
  std::lock_guard lk(mu_);
  return chapters_.has_value();
}

Result<std::vector<ChapterEntry>> NetworkNovel::chapter_list() const {
  std::lock_guard lk(mu_);
  if (!chapters_) return fail(AppError::message(kNoChapterInfo));
  std::vector<ChapterEntry> out;
  out.reserve(chapters_->size());
  for (const auto& c : *chapters_) out.push_back({c.name, c.url});
  return out;
}

Result<std::vector<ChapterTitle>> NetworkNovel::chapter_titles() const {
  std::lock_guard lk(mu_);
  if (!chapters_) return fail(AppError::message(kNoChapterInfo));
  std::vector<ChapterTitle> out;
  out.reserve(chapters_->size());
  for (std::size_t i = 0; i < chapters_->size(); ++i) out.push_back({(*chapters_)[i].name, i});
  return out;
}

Result<std::size_t> NetworkNovel::chapter_count() const {
  std::lock_guard lk(mu_);
  if (!chapters_) return fail(AppError::message(kNoChapterInfo));
  return chapters_->size();
}

Result<ChapterEntry> NetworkNovel::current_chapter() const {
  std::lock_guard lk(mu_);
  if (!chapters_) return fail(AppError::message(kChapterListEmpty));
  // With 10 chapters, index 10 fails here. Such an index can come from the cache file or
  // set_position, which do not check it.
  if (current_ >= chapters_->size()) return fail(AppError::message(kCurrentChapterMissing));
  const auto& c = (*chapters_)[current_];
  return ChapterEntry{c.name, c.url};
}

Result<void> NetworkNovel::set_chapter(std::size_t index) {
  std::lock_guard lk(mu_);
  if (!chapters_ || index >= chapters_->size()) return fail(AppError::message(kChapterMissing));
  current_ = index;
  return {};
}

Result<double> NetworkNovel::progress_percent() const {
  std::lock_guard lk(mu_);
  if (!chapters_) return fail(AppError::message(kNoChapterInfo));
  return cache::history_percent(current_, chapters_->size(), line_percent_);
}

ContentFetch NetworkNovel::content_fetch() const {
  auto entry = current_chapter();
  // A missing chapter does not fail at once: the error is kept in the returned function and
  // reported when that runs.
  if (!entry)
    return [e = entry.error()](std::stop_token) -> Result<std::string> { return fail(e); };
  // Captures the shared engine and a copy of the URL instead of this, so the novel may be
  // destroyed or move to another chapter before the fetch runs.
  return [engine = engine_, url = std::get<std::string>(entry->locator)](
             std::stop_token stop) -> Result<std::string> {
    // A fetch the reader has moved past leaves while it waits for the engine.
    std::unique_lock lk(engine->mu, std::defer_lock);
    // Waiting in slices of 20 ms lets a stop be noticed between tries; a plain lock() would sit
    // out the whole request of another holder.
    while (!lk.try_lock_for(std::chrono::milliseconds(20))) {
      if (stop.stop_requested()) return fail(AppError::message(kCancelled));
    }
    // The loop looks at the token only after a failed try, so a stop that came before the lock was
    // gained is caught here, before a request starts.
    if (stop.stop_requested()) return fail(AppError::message(kCancelled));
    auto text = engine->parser.chapter_content(url, stop);
    if (!text) return fail(bs::to_app_error(text.error()));
    return std::move(*text);
  };
}

std::size_t NetworkNovel::current_chapter_index() const {
  std::lock_guard lk(mu_);
  return current_;
}

double NetworkNovel::line_percent() const {
  std::lock_guard lk(mu_);
  return line_percent_;
}

void NetworkNovel::set_position(std::size_t index, double line_percent) {
  std::lock_guard lk(mu_);
  current_ = index;
  line_percent_ = line_percent;
}

NetworkNovelCache NetworkNovel::to_cache() const {
  std::lock_guard lk(mu_);
  NetworkNovelCache c;
  c.book = book_;
  c.book_source_url = source_url_;
  c.book_source_name = source_name_;
  c.current_chapter = current_;
  c.line_percent = line_percent_;
  // Without chapters the percent stays 0 and the name empty. An index past the end still gets a
  // percent but no name.
  if (chapters_ && !chapters_->empty()) {
    c.chapter_percent = cache::history_percent(current_, chapters_->size(), line_percent_);
    if (current_ < chapters_->size()) c.current_chapter_name = (*chapters_)[current_].name;
  }
  return c;
}

Result<void> NetworkNovel::save_cache() {
  // Checked before anything is written, so a novel with no current chapter leaves its cache file
  // as it was. current_chapter() has released mu_ by the time to_cache() locks it; the mutex is
  // not recursive, so neither may be called with it held.
  if (auto current = current_chapter(); !current) return fail(current.error());
  auto path = cache::network_cache_path(book_.book_url);
  if (!path) return fail(path.error());
  return cache::save_json_value(*path, network_cache_to_json(to_cache()));
}

Result<HistoryEntry> NetworkNovel::history_entry(const cache::DateTime& read_at) const {
  auto current = current_chapter();
  if (!current) return fail(current.error());
  const NetworkNovelCache c = to_cache();
  cache::NetworkHistoryItem item;
  item.current_chapter = current->title;
  item.last_read_at = read_at;
  // The chapter was found above, so the list is not empty and to_cache() has computed this
  // percent.
  item.percent = c.chapter_percent;
  item.title = book_.info.name;
  item.book_source = source_name_;
  return HistoryEntry{book_.book_url, std::move(item)};
}

}  // namespace quire::novel
