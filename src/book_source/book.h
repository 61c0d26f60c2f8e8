#pragma once
// The book operations of one book source: categories, category pages, search, details,
// table of contents and chapter text.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "book_source/analyzer/source_error.h"
#include "book_source/analyzer_manager.h"
#include "book_source/book_source.h"
#include "book_source/http_client.h"

namespace quire::book_source {

// One parser runs one operation at a time (the caller serializes). A copy has its own
// variables and last book page and shares the HTTP client (connections, cookies) and the
// token bucket. Operations block the calling task; `st` cancels the request in progress
// (or the wait for a token) and the operation then fails with "request cancelled". Run them
// on the runtime:
//   runtime::spawn([p](std::stop_token st) mutable -> Result<std::vector<BookListItem>> {
//     auto r = p.search_books(key, 1, 20, st);
//     if (!r) return fail(to_app_error(r.error()));
//     return std::move(*r);
//   });
class BookSourceParser {
 public:
  static SourceResult<BookSourceParser> create(const BookSource& source);

  BookSourceParser(const BookSourceParser&) = default;
  BookSourceParser& operator=(const BookSourceParser&) = default;
  BookSourceParser(BookSourceParser&&) = default;
  BookSourceParser& operator=(BookSourceParser&&) = default;

  SourceResult<std::vector<ExploreItem>> explore_categories(std::stop_token st = {});
  SourceResult<std::vector<BookListItem>> explore_books(std::string_view url_template,
                                                        std::uint64_t page, std::uint64_t page_size,
                                                        std::stop_token st = {});
  SourceResult<std::vector<BookListItem>> search_books(std::string_view key, std::uint64_t page,
                                                       std::uint64_t page_size,
                                                       std::stop_token st = {});
  SourceResult<BookInfo> book_info(std::string_view book_url, std::stop_token st = {});
  SourceResult<std::vector<BookChapter>> chapter_list(const BookInfo& book,
                                                      std::stop_token st = {});
  SourceResult<std::string> chapter_content(std::string_view chapter_url, std::stop_token st = {});

  const BookSource& source() const { return source_; }
  const HttpClient& client() const { return client_; }
  AnalyzerManager& analyzer() { return analyzer_; }
  const std::optional<std::string>& last_book_page() const { return temp_; }

 private:
  BookSourceParser(BookSource source, HttpClient client)
      : source_(std::move(source)), client_(std::move(client)) {}

  SourceResult<std::vector<BookListItem>> book_list(const RuleSearch& rules, std::string_view body);
  SourceResult<BookListItem> book_list_item(const RuleSearch& rules, std::string_view element);

  BookSource source_;
  HttpClient client_;
  AnalyzerManager analyzer_;
  std::optional<std::string> temp_;  // the page fetched by the last book_info
};

}  // namespace quire::book_source
