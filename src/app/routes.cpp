#include "app/routes.h"

#include "app/home.h"

namespace quire::app {

void add_routes(kit::ui::Router& router) {
  router.add_route(routes::kHome, [](kit::ui::Context& ctx) { return std::make_unique<HomePage>(ctx); });
}

}  // namespace quire::app
