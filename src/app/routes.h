#pragma once
// The paths of the pages and the route states they accept.
#include <filesystem>
#include <string>

#include "cache/history.h"
#include "kit/ui/router.h"

namespace quire::app {

namespace routes {
inline constexpr const char* kHome = "/home";
inline constexpr const char* kSelectHistory = "/select-history";
inline constexpr const char* kSelectFile = "/select-file";      // state: std::filesystem::path
inline constexpr const char* kLocalNovel = "/local-novel";      // state: std::filesystem::path
inline constexpr const char* kBookSource = "/book-source";
inline constexpr const char* kSelectBooks = "/select-books";
inline constexpr const char* kBookDetail = "/book-detail";      // state: NetworkHistoryEntry, ...
inline constexpr const char* kNetworkNovel = "/network-novel";
inline constexpr const char* kThemeSetting = "/theme-setting";
}  // namespace routes

// A network entry of the history, as "/book-detail" receives it to reopen the book.
struct NetworkHistoryEntry {
  std::string key;  // the book URL
  cache::NetworkHistoryItem item;
};

// Adds every page that exists to `router`.
void add_routes(kit::ui::Router& router);

}  // namespace quire::app
