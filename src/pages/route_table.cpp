/*
 * Binds the path constants to factories that build the pages. Nothing is constructed while
 * registering: the router receives lambdas and makes a page by calling one. Most build the page
 * class directly, while the two novel readers go through their own make functions. A new page
 * needs its path constant in routes.h and its entry here.
 */
#include "pages/routes.h"

#include "pages/book_detail/book_detail.h"
#include "pages/book_source/book_source.h"
#include "pages/home/home.h"
#include "pages/local_novel/local_novel.h"
#include "pages/network_novel/network_novel.h"
#include "pages/select_books/select_books.h"
#include "pages/select_file/select_file.h"
#include "pages/select_history/select_history.h"
#include "pages/theme_setting/theme_setting.h"

namespace quire::routes {

// The lambdas capture `state` by reference, so every page made later works on the same application
// state and not on a copy from registration time.
void add_routes(pages::AppState& state) {
  kit::ui::Router& router = state.router;
  router.add_route(kHome, [&state] { return std::make_unique<pages::HomePage>(state); });
  router.add_route(kSelectHistory,
                   [&state] { return std::make_unique<pages::SelectHistoryPage>(state); });
  router.add_route(kSelectFile,
                   [&state] { return std::make_unique<pages::SelectFilePage>(state); });
  router.add_route(kLocalNovel, [&state] { return pages::make_local_novel_page(state); });
  router.add_route(kBookSource,
                   [&state] { return std::make_unique<pages::BookSourcePage>(state); });
  router.add_route(kSelectBooks,
                   [&state] { return std::make_unique<pages::SelectBooksPage>(state); });
  router.add_route(kBookDetail,
                   [&state] { return std::make_unique<pages::BookDetailPage>(state); });
  router.add_route(kNetworkNovel, [&state] { return pages::make_network_novel_page(state); });
  router.add_route(kThemeSetting,
                   [&state] { return std::make_unique<pages::ThemeSettingPage>(state); });
}

}  // namespace quire::routes
