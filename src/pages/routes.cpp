/*
 * Turns a history entry into a navigation: the variant's type picks the page, and the key travels
 * along either way.
 */
#include "pages/routes.h"

namespace quire::routes {

void open_history_entry(kit::ui::Router& router, const std::string& key,
                        const cache::HistoryItem& item) {
  if (const auto* network = std::get_if<cache::NetworkHistoryItem>(&item)) {
    router.navigate(kBookDetail, NetworkHistoryEntry{key, *network});
  } else {
    router.navigate(kLocalNovel, std::filesystem::path(key));
  }
}

}  // namespace quire::routes
