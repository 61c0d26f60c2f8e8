/*
 * Registers the home, file selection and local novel routes, each with a factory that builds a new
 * page from the Context passed to it when it is called.
 */
#include "app/routes.h"

#include "app/home.h"
#include "pages/local_novel/local_novel.h"
#include "pages/select_file/select_file.h"

namespace quire::app {

void add_routes(kit::ui::Router &router) {
  router.add_route(routes::kHome, [](kit::ui::Context &ctx) {
    return std::make_unique<HomePage>(ctx);
  });
  router.add_route(routes::kSelectFile, [](kit::ui::Context &ctx) {
    return std::make_unique<pages::SelectFilePage>(ctx);
  });
  router.add_route(routes::kLocalNovel, [](kit::ui::Context &ctx) {
    return pages::make_local_novel_page(ctx);
  });
}

} // namespace quire::app
