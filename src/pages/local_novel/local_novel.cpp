/*
 * Makes a reading page from the route's path; the file is opened when the page runs the closure.
 */
#include "pages/local_novel/local_novel.h"

#include "kit/ui/router.h"
#include "novel/local_novel.h"

namespace quire::pages {

Result<OpenedNovel> open_local_novel(const std::filesystem::path& path) {
  auto opened = novel::LocalNovel::open(path);
  if (!opened) return fail(opened.error());
  return load_opened(std::move(*opened));
}

std::unique_ptr<ReadNovelPage> make_local_novel_page(AppState& ctx) {
  std::filesystem::path path;
  if (const auto* p = ctx.router.state<std::filesystem::path>()) path = *p;
  // The closure owns a copy of the path, since the local ends with this call.
  return std::make_unique<ReadNovelPage>(ctx, [path] { return open_local_novel(path); });
}

}  // namespace quire::pages
