/*
 * Shows one book's details and passes the book on to the reading page. The constructor takes the
 * novel from the router's state, either directly from a browsed result or through a task that
 * rebuilds it from a history entry, and both ways lead to fetch_details. Each outcome sets either
 * details_ or error_ and drops loading_; render looks at the error first, then at missing details,
 * then draws the rows.
 */
#include "pages/book_detail/book_detail.h"

#include "book_source/book_source_cache.h"
#include "components/theme_style.h"
#include "kit/draw/paragraph.h"
#include "kit/ui/router.h"
#include "pages/routes.h"
#include "theme/theme.h"

namespace quire::pages {

namespace draw = kit::draw;
namespace bs = book_source;
using kit::ui::Key;
using kit::ui::KeyCode;

BookDetailPage::BookDetailPage(AppState& ctx)
    : ctx_(ctx),
      loading_(std::make_unique<components::Loading>(ctx, "加载中...")),
      scope_(ctx.loop) {
  const auto& router = ctx.router;
  // from_result dereferences the parser, so a browsed book without one goes on to the branches
  // below.
  if (const auto* browsed = router.state<routes::BrowsedBook>(); browsed && browsed->parser) {
    novel_ = novel::NetworkNovel::from_result(browsed->book, *browsed->parser);
    fetch_details();
  } else if (const auto* entry = router.state<routes::NetworkHistoryEntry>()) {
    const auto& sources = ctx.book_sources;
    if (!sources) {
      error_ = "没有书源缓存";
      loading_.reset();
      return;
    }
    // The key and the source list are copied into the task, which therefore reads nothing from the
    // shared state while it runs.
    scope_.spawn(
        [key = entry->key, list = sources->book_sources] {
          return novel::NetworkNovel::from_cache(key, list);
        },
        [this](const Result<std::shared_ptr<novel::NetworkNovel>>& r) {
          if (!r) {
            error_ = r.error().text();
            loading_.reset();
            return;
          }
          novel_ = *r;
          fetch_details();
        });
  } else {
    error_ = "book source not found";
    loading_.reset();
  }
}

void BookDetailPage::fetch_details() {
  // The task holds its own shared_ptr, so the novel outlives the page if the task does.
  scope_.spawn([novel = novel_](std::stop_token st) { return novel->fetch_details(st); },
               [this](const Result<bs::BookInfo>& r) {
                 loading_.reset();
                 if (!r) {
                   error_ = r.error().text();
                   return;
                 }
                 details_ = *r;
                 // The novel gets the details as well, since it alone is handed to the next page.
                 novel_->set_details(*r);
               });
}

void BookDetailPage::render(kit::ui::Frame& frame, draw::Rect area) const {
  const auto& theme = ctx_.theme;
  const draw::Block block = components::framed(theme.basic).title(draw::Line("小说详情"));
  if (error_) {
    draw::Paragraph(*error_, theme.error_modal.text)
        .wrap()
        .block(block)
        .render(area, frame.buffer());
    return;
  }
  if (!details_) {
    block.render(area, frame.buffer());
    if (loading_) loading_->render(frame, block.inner(area));
    return;
  }
  const auto& d = *details_;
  // The rows point into details_, which stays unchanged during this const call.
  const std::pair<const char*, const std::string*> rows[] = {
      {"名称：", &d.name},       {"作者：", &d.author},           {"类型：", &d.kind},
      {"字数：", &d.word_count}, {"最新章节：", &d.last_chapter}, {"简介：", &d.intro},
  };
  std::vector<draw::Line> lines;
  for (const auto& [label, value] : rows) {
    lines.push_back(
        draw::Line({draw::Span(label, theme.detail_info), draw::Span(*value, theme.basic.text)}));
  }
  draw::Block padded = block;
  draw::Paragraph(std::move(lines)).wrap().block(padded.padding(1, 0)).render(area, frame.buffer());
}

bool BookDetailPage::on_key(const Key& key) {
  if (key.code == KeyCode::Enter || key.code == KeyCode::Right || key.is('l')) {
    // Both the novel and its details must be there; until then the key is consumed without effect.
    if (ready()) ctx_.router.navigate(routes::kNetworkNovel, novel_);
    return true;
  }
  return false;
}

}  // namespace quire::pages
