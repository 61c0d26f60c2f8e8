#pragma once
// The route table of the interface.
#include "components/routes.h"
#include "kit/ui/router.h"

namespace quire::app {

namespace routes = quire::routes;
using routes::NetworkHistoryEntry;

// Adds every page that exists to `router`.
void add_routes(kit::ui::Router& router);

}  // namespace quire::app
