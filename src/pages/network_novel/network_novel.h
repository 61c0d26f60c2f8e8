#pragma once
// "/network-novel": the read-novel page over the NetworkNovel of the route. Opening it
// fetches the table of contents; leaving it writes the novel's cache file and records
// the network history entry, unless no chapter list was ever fetched.
#include <memory>

#include "novel/network_novel.h"
#include "pages/app_state.h"
#include "pages/reading/read_novel.h"

namespace quire::pages {

// Loads the chapters of `novel` (it must have its details), then its current chapter.
Result<OpenedNovel> open_network_novel(const std::shared_ptr<novel::NetworkNovel>& novel);

std::unique_ptr<ReadNovelPage> make_network_novel_page(AppState& ctx);

}  // namespace quire::pages
