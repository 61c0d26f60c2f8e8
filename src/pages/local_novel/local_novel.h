#pragma once
// "/local-novel": the read-novel page over a LocalNovel opened from the route's path.
// Leaving it writes the novel's cache file ("local/<md5 of the canonical path>.json")
// and records the local history entry keyed by the canonical path, so that the file
// browser, the history page and `quick` all reopen it at the same place.
#include <filesystem>
#include <memory>

#include "pages/app_state.h"
#include "pages/reading/read_novel.h"

namespace quire::pages {

// LocalNovel::open on `path` (the cache file or detection), then its current chapter.
Result<OpenedNovel> open_local_novel(const std::filesystem::path& path);

// The page for the route's path (a missing path fails to open like a missing file).
std::unique_ptr<ReadNovelPage> make_local_novel_page(AppState& ctx);

}  // namespace quire::pages
