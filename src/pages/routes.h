#pragma once
// Navigation in one place: the paths of the pages, the route states they take, the
// route table, and opening a history entry.
#include <filesystem>
#include <memory>
#include <string>

#include "book_source/book.h"
#include "book_source/book_source.h"
#include "cache/history.h"
#include "kit/ui/router.h"

namespace quire::pages {
struct AppState;
}  // namespace quire::pages

namespace quire::routes {

inline constexpr const char* kHome = "/home";
inline constexpr const char* kSelectHistory = "/select-history";
inline constexpr const char* kSelectFile =
    "/select-file";  // state: std::filesystem::path (optional)
inline constexpr const char* kLocalNovel = "/local-novel";  // state: std::filesystem::path
inline constexpr const char* kBookSource = "/book-source";
inline constexpr const char* kSelectBooks = "/select-books";  // state: book_source::BookSource
inline constexpr const char* kBookDetail =
    "/book-detail";  // state: NetworkHistoryEntry, or BrowsedBook
inline constexpr const char* kNetworkNovel =
    "/network-novel";  // state: std::shared_ptr<novel::NetworkNovel>
inline constexpr const char* kThemeSetting = "/theme-setting";

// A network entry of the history, as "/book-detail" receives it to reopen the book.
struct NetworkHistoryEntry {
  std::string key;  // the book URL
  cache::NetworkHistoryItem item;
};

// "/book-detail" from the browsing page: the chosen result and a copy of the page's parser.
struct BrowsedBook {
  book_source::BookListItem book;
  std::shared_ptr<const book_source::BookSourceParser> parser;
};

// Adds every page to the state's router; the pages are made with `state`, which must
// outlive the router.
void add_routes(pages::AppState& state);

// A local entry opens "/local-novel" with its key as the file path; a network entry
// opens "/book-detail" with the entry.
void open_history_entry(kit::ui::Router& router, const std::string& key,
                        const cache::HistoryItem& item);

}  // namespace quire::routes
