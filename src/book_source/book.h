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
#include "book_source/content.h"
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
  // A chapter over several pages (nextContentUrl) is read until its next page is another
  // chapter of the last chapter_list, an address already read, or kMaxFollowedPages.
  SourceResult<std::string> chapter_content(std::string_view chapter_url, std::stop_token st = {});
  // The same; the pages of the chapter also stop before `next_chapter_url` (the chapter after
  // it in the table of contents), which sites often link as their next page.
  SourceResult<std::string> chapter_content(std::string_view chapter_url,
                                            std::string_view next_chapter_url, std::stop_token st);

  const BookSource& source() const { return source_; }
  const HttpClient& client() const { return client_; }
  AnalyzerManager& analyzer() { return analyzer_; }
  const std::optional<std::string>& last_book_page() const { return temp_; }

 private:
  BookSourceParser(BookSource source, HttpClient client)
      : source_(std::move(source)), client_(std::move(client)) {}

  SourceResult<std::vector<BookListItem>> book_list(const RuleSearch& rules, const Content& page);
  BookListItem book_list_item(const RuleSearch& rules, const Content& element,
                              const std::string& page_url);
  // A url-text (address, options) as a request; templates answered by `vars`.
  SourceResult<HttpClient::Request> request_for(std::string_view url_text, const std::string& base,
                                                const nlohmann::json* vars, std::uint64_t page);
  SourceResult<Content> fetch_page(std::string_view url_text, const std::string& base,
                                   std::stop_token st, const nlohmann::json* vars = nullptr,
                                   std::uint64_t page = 1);
  // A string rule whose failure is the empty string.
  std::string field(std::string_view rule, const Content& content);
  // The URLs a next-page rule gives on `page`, resolved, without repeats.
  std::vector<std::string> next_urls(std::string_view rule, const Content& page);

  BookSource source_;
  HttpClient client_;
  AnalyzerManager analyzer_;
  std::optional<std::string> temp_;  // the page fetched by the last book_info
  std::string temp_url_;             // where it came from
  // The chapter addresses of the last chapter_list: a chapter's pages stop at another chapter.
  std::vector<std::string> chapter_urls_;
};

// Pages a multi-page table of contents or chapter reads at most.
inline constexpr std::size_t kMaxFollowedPages = 100;

}  // namespace quire::book_source
