#pragma once
// A novel found through a book source: its chapters are the source's table of contents,
// each chapter's text is fetched when it is read, and its position is kept in the file
// "network/<md5 of the book URL>.json" of the data directory.
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "book_source/book.h"
#include "book_source/book_source.h"
#include "novel/novel.h"

namespace quire::novel {

// The cache file of one network novel.
struct NetworkNovelCache {
  book_source::BookListItem book;
  std::string book_source_url;
  std::string book_source_name;
  std::size_t current_chapter = 0;
  std::string current_chapter_name;
  double line_percent = 0;
  double chapter_percent = 0;
  friend bool operator==(const NetworkNovelCache&, const NetworkNovelCache&) = default;
};

cache::Json network_cache_to_json(const NetworkNovelCache& c);
Result<NetworkNovelCache> network_cache_from_text(std::string_view text);

class NetworkNovel final : public Novel {
 public:
  // A parser behind the lock that every engine operation of the novel holds throughout.
  struct Engine {
    std::timed_mutex mu;
    book_source::BookSourceParser parser;
    explicit Engine(book_source::BookSourceParser p) : parser(std::move(p)) {}
  };

  // From a result list: a copy of the browsing page's parser, at chapter 0 (no cache
  // file is read).
  static std::shared_ptr<NetworkNovel> from_result(book_source::BookListItem book,
                                                   const book_source::BookSourceParser& parser);
  // From the cache file of `book_url`, with the imported source it names ("book source
  // not found" when there is none) and a new parser for it.
  static Result<std::shared_ptr<NetworkNovel>> from_cache(
      const std::string& book_url, const std::vector<book_source::BookSource>& sources);

  const book_source::BookListItem& book() const { return book_; }
  const std::string& source_name() const { return source_name_; }
  const std::string& source_url() const { return source_url_; }
  std::optional<book_source::BookInfo> details() const;
  void set_details(book_source::BookInfo info);
  // Fetches the details under the engine's lock (the page is kept for the table of
  // contents). Blocks: run it on the runtime.
  Result<book_source::BookInfo> fetch_details(std::stop_token st = {});
  // Fetches the table of contents once ("book_info is none" before the details are
  // set). Blocks: run it on the runtime.
  Result<void> load(std::stop_token st = {});
  bool has_chapters() const;

  Result<std::vector<ChapterEntry>> chapter_list() const override;
  Result<std::vector<ChapterTitle>> chapter_titles() const override;
  Result<std::size_t> chapter_count() const override;
  Result<ChapterEntry> current_chapter() const override;
  Result<void> set_chapter(std::size_t index) override;
  Result<double> progress_percent() const override;
  ContentFetch content_fetch() const override;
  std::size_t current_chapter_index() const override;
  double line_percent() const override;
  void set_position(std::size_t index, double line_percent) override;
  // Writes the cache file; "当前章节不存在"/"章节列表为空" when the current chapter
  // cannot be taken.
  Result<void> save_cache() override;
  Result<HistoryEntry> history_entry(const cache::DateTime& read_at) const override;
  // Nothing is recorded for a novel whose chapters were never fetched.
  bool records_progress() const override { return has_chapters(); }

  NetworkNovelCache to_cache() const;

 private:
  NetworkNovel() = default;

  book_source::BookListItem book_;
  std::string source_url_, source_name_;
  std::shared_ptr<Engine> engine_;
  mutable std::mutex mu_;  // details, chapters and position
  std::optional<book_source::BookInfo> details_;
  std::optional<std::vector<book_source::BookChapter>> chapters_;
  std::size_t current_ = 0;
  double line_percent_ = 0;
};

}  // namespace quire::novel
