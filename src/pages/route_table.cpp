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

void add_routes(kit::ui::Router& router) {
  router.add_route(kHome,
                   [](kit::ui::Context& ctx) { return std::make_unique<pages::HomePage>(ctx); });
  router.add_route(kSelectHistory, [](kit::ui::Context& ctx) {
    return std::make_unique<pages::SelectHistoryPage>(ctx);
  });
  router.add_route(kSelectFile, [](kit::ui::Context& ctx) {
    return std::make_unique<pages::SelectFilePage>(ctx);
  });
  router.add_route(kLocalNovel,
                   [](kit::ui::Context& ctx) { return pages::make_local_novel_page(ctx); });
  router.add_route(kBookSource, [](kit::ui::Context& ctx) {
    return std::make_unique<pages::BookSourcePage>(ctx);
  });
  router.add_route(kSelectBooks, [](kit::ui::Context& ctx) {
    return std::make_unique<pages::SelectBooksPage>(ctx);
  });
  router.add_route(kBookDetail, [](kit::ui::Context& ctx) {
    return std::make_unique<pages::BookDetailPage>(ctx);
  });
  router.add_route(kNetworkNovel,
                   [](kit::ui::Context& ctx) { return pages::make_network_novel_page(ctx); });
  router.add_route(kThemeSetting, [](kit::ui::Context& ctx) {
    return std::make_unique<pages::ThemeSettingPage>(ctx);
  });
}

}  // namespace quire::routes
