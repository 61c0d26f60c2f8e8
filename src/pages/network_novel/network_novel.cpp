/*
 * Builds a reading page around the route's shared novel, with one closure that loads and opens it
 * and one that records progress on leaving.
 */
#include "pages/network_novel/network_novel.h"

#include "kit/ui/router.h"

namespace quire::pages {

Result<OpenedNovel> open_network_novel(const std::shared_ptr<novel::NetworkNovel>& novel) {
  // Null when the route carried no novel; the page then receives an error to show.
  if (!novel) return fail(AppError::message("book_info is none"));
  if (auto loaded = novel->load(); !loaded) return fail(loaded.error());
  return load_opened(novel);
}

std::unique_ptr<ReadNovelPage> make_network_novel_page(AppState& ctx) {
  std::shared_ptr<novel::NetworkNovel> novel;
  if (const auto* n = ctx.router.state<std::shared_ptr<novel::NetworkNovel>>()) novel = *n;
  return std::make_unique<ReadNovelPage>(
      ctx, [novel] { return open_network_novel(novel); },
      [](novel::Novel& n, std::size_t index, double line_percent, cache::History& copy,
         cache::History* shared) -> std::optional<std::string> {
        // Nothing to record when the chapters were never fetched.
        if (!n.records_progress()) return std::nullopt;
        // An empty result means success here, just as for the skipped case above.
        return finish_novel(n, index, line_percent, copy, shared);
      });
}

}  // namespace quire::pages
