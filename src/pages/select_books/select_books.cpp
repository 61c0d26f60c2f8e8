/*
 * Lets the user browse or search one book source page by page. The constructor takes the source
 * from the route state, builds a parser and loads the categories; picking a category, submitting
 * or clearing a keyword and turning the page all end in refresh(), which replaces the running
 * fetch. Results come back through scope_ callbacks into members, layout() hands those to the
 * child components, and render() only draws. parser_ and create_error_ exclude each other once the
 * constructor is done: without a parser, the page shows the error and fetches nothing.
 */
#include "pages/select_books/select_books.h"

#include <fmt/format.h>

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

// The table holds pointers to the book's strings, so only the lines really shown are built. A book
// with just a name and an author gives two lines, and one with all fields empty gives none;
// callers must cope with an empty vector.
std::vector<std::string> result_lines(const bs::BookListItem& book) {
  std::vector<std::string> lines;
  const std::pair<const char*, const std::string*> fields[] = {
      {"名称：", &book.info.name},       {"作者：", &book.info.author},
      {"类型：", &book.info.kind},       {"最新章节：", &book.info.last_chapter},
      {"字数：", &book.info.word_count}, {"简介：", &book.info.intro},
  };
  for (const auto& [label, value] : fields)
    if (!value->empty()) lines.push_back(label + *value);
  return lines;
}

namespace {

// Runs `op` on its own copy of the parser, stopped by the page or by a newer fetch.
template <class T, class Op>
Result<T> on_copy(const bs::BookSourceParser& parser, std::stop_token page, std::stop_token fetch,
                  Op op) {
  // The parser is shared with the page and with other fetches that may still be winding down, so
  // each run works on a copy of its own.
  bs::BookSourceParser copy = parser;
  std::stop_source stop;
  // Joins two stop tokens into the single one `op` accepts. The callbacks refer to `stop` and so
  // must be declared after it, to be unregistered before it goes. A token that is already stopped
  // fires at once, so `op` then starts with a stopped token.
  std::stop_callback a(page, [&] { stop.request_stop(); });
  std::stop_callback b(fetch, [&] { stop.request_stop(); });
  auto r = op(copy, stop.get_token());
  if (!r) return fail(book_source::to_app_error(r.error()));
  return std::move(*r);
}

// Draws `text` wrapped inside a frame titled `title`, in `style`.
void draw_message(kit::ui::Frame& frame, draw::Rect area, const theme::ThemeConfig& theme,
                  const std::string& title, const std::string& text, const draw::Style& style) {
  draw::Paragraph(text, style)
      .wrap()
      .block(components::framed(theme.basic).title(draw::Line(title)))
      .render(area, frame.buffer());
}

}  // namespace

// The children receive callbacks that capture `this` and pointers to the page's cursors, so the
// page must stay where it is in memory. The body then runs the steps that can fail, each leaving
// early with create_error_ set.
SelectBooksPage::SelectBooksPage(AppState& ctx)
    : ctx_(ctx),
      popup_(
          ctx,
          [this](const components::ListItem<bs::ExploreItem>& item, std::size_t, bool current) {
            const auto& theme = ctx_.theme;
            const draw::Style style = current ? theme.highlight : theme.basic.text;
            // The label is copied into the closure, which therefore doesn't depend on `item` when
            // it draws.
            return components::ItemView{
                1, [style, label = item.label](draw::Buffer& b, draw::Rect r) {
                  draw::render_line(b, r, draw::Line(label, style), draw::Alignment::Left);
                }};
          },
          [this](const components::ListItem<bs::ExploreItem>& item) {
            category_ = item.value;
            popup_open_ = false;
            // Page 7 of the old category means nothing in the new one, so the page goes back to 1
            // before the fetch reads it.
            set_page(1);
            refresh();
          },
          &popup_cursor_),
      input_(ctx, components::SearchInputProps{
                      .placeholder = kPlaceholder,
                      .on_submit =
                          [this](const std::string& text) {
                            keyword_ = text;
                            set_page(1);
                            refresh();
                            return true;
                          },
                      .on_clear =
                          [this] {
                            // Clearing an already empty search would otherwise fetch the same
                            // category page again and lose the selection.
                            if (keyword_.empty()) return;
                            keyword_.clear();
                            set_page(1);
                            refresh();
                          },
                      .clear_on_escape = true,
                  }),
      results_list_(
          ctx,
          [this](const components::ListItem<bs::BookListItem>& item, std::size_t, bool current) {
            const auto& theme = ctx_.theme;
            auto lines = result_lines(item.value);
            // An item without any line still takes one row, so that it can be seen as selected.
            const int height = std::max<int>(1, static_cast<int>(lines.size()));
            return components::ItemView{
                height, [&theme, current, lines = std::move(lines)](draw::Buffer& b, draw::Rect r) {
                  const draw::Style over = current ? theme.highlight : draw::Style{};
                  for (std::size_t i = 0; i < lines.size(); ++i) {
                    const draw::Style base =
                        i == 0 ? theme.basic.text.add(draw::Modifier::BOLD) : theme.basic.text;
                    draw::render_line(b, r.row(static_cast<int>(i)),
                                      draw::Line(lines[i], base.patch(over)),
                                      draw::Alignment::Left);
                  }
                }};
          },
          [this](const components::ListItem<bs::BookListItem>& item) {
            // Null when the constructor failed to build a parser.
            if (!parser_) return;
            // The next page gets its own copy of the parser, independent of this page's lifetime
            // and of the fetches running here.
            ctx_.router.navigate(
                routes::kBookDetail,
                routes::BrowsedBook{item.value,
                                    std::make_shared<const bs::BookSourceParser>(*parser_)});
          },
          &cursor_),
      help_(ctx, {{"切换分类弹窗", "Tab"},
                  {"上下移动", "J / K / ↑ / ↓"},
                  {"选择/进入", "Enter"},
                  {"上一页", "H / ←"},
                  {"下一页", "L / →"},
                  {"搜索书籍", "S"}}),
      scope_(ctx.loop) {
  popup_.set_top_title(components::ListTitle{draw::Line("选择分类")});
  popup_.set_empty_message("暂无分类");
  popup_.set_loading_tip("加载中...");
  results_list_.set_empty_message("暂无书籍，请切换频道，或者搜索");
  // Null when the page was opened without a book source as its state.
  const auto* source = ctx.router.state<bs::BookSource>();
  if (!source) {
    create_error_ = "book source not found";
    return;
  }
  auto parser = bs::BookSourceParser::create(*source);
  if (!parser) {
    create_error_ = parser.error().text();
    return;
  }
  parser_ = std::make_shared<bs::BookSourceParser>(std::move(*parser));
  // Set before the work is spawned, so a popup opened right away shows the loading tip and not the
  // empty message.
  categories_loading_ = true;
  scope_.spawn(
      [parser = parser_](std::stop_token st) {
        // The empty second token can never be stopped: the categories are loaded once, and a newer
        // book fetch must not cancel them. Only the page's own token ends this.
        return on_copy<std::vector<bs::ExploreItem>>(
            *parser, st, {},
            [](bs::BookSourceParser& p, std::stop_token t) { return p.explore_categories(t); });
      },
      [this](const Result<std::vector<bs::ExploreItem>>& r) {
        categories_loading_ = false;
        if (r) {
          categories_ = *r;
          // Starts on the first category; with an empty list there is no valid index, and the
          // selection stays unset.
          if (!categories_.empty()) popup_cursor_.selected = 0;
        } else {
          categories_error_ = r.error().text();
        }
      });
}

SelectBooksPage::~SelectBooksPage() {
  fetch_stop_.request_stop();
}

bool SelectBooksPage::editing() const {
  return input_.editing();
}

void SelectBooksPage::set_page(std::uint64_t page) {
  page_ = page;
}

// Call this after changing keyword_, category_ or page_. The keyword goes first: the category is
// used only while the keyword is empty, and with neither there is nothing to fetch. The id is
// raised even then, so a late result of the previous fetch can't appear.
void SelectBooksPage::refresh() {
  // A newer fetch replaces the one still running: it is stopped and its result dropped.
  fetch_stop_.request_stop();
  // A stop source can't be reset after a request, so the next fetch needs a new one.
  fetch_stop_ = std::stop_source();
  const std::uint64_t id = ++fetch_id_;
  if (!parser_ || (keyword_.empty() && !category_)) {
    fetching_ = false;
    return;
  }
  fetching_ = true;
  results_list_.set_loading_tip(keyword_.empty() ? "加载中..." : "搜索中...");
  auto done = [this, id](const Result<std::vector<bs::BookListItem>>& r) {
    // Stopping is only a request, and a fetch may already have finished when it comes. If fetch 4
    // reports after fetch 5 was started, the ids differ and its result is ignored, leaving
    // `fetching_` to fetch 5.
    if (id != fetch_id_) return;
    fetching_ = false;
    // The old index belongs to the previous list and could lie past the end of the new one.
    cursor_.selected.reset();
    if (r) {
      results_ = *r;
      results_error_.reset();
    } else {
      // Old books are removed on failure, so they can't reappear under the next fetch's loading
      // state.
      results_.clear();
      results_error_ = r.error().text();
    }
  };
  // Page, keyword and URL are copied for the work, because the user may change the members while
  // it runs.
  const std::uint64_t page = page_;
  if (!keyword_.empty()) {
    scope_.spawn(
        [parser = parser_, key = keyword_, page,
         fetch = fetch_stop_.get_token()](std::stop_token st) {
          return on_copy<std::vector<bs::BookListItem>>(
              *parser, st, fetch, [&](bs::BookSourceParser& p, std::stop_token t) {
                return p.search_books(key, page, kPageSize, t);
              });
        },
        done);
  } else {
    // category_ has a value here: the keyword is empty, and the check above returned when both
    // were missing.
    scope_.spawn(
        [parser = parser_, url = category_->url, page,
         fetch = fetch_stop_.get_token()](std::stop_token st) {
          return on_copy<std::vector<bs::BookListItem>>(
              *parser, st, fetch, [&](bs::BookSourceParser& p, std::stop_token t) {
                return p.explore_books(url, page, kPageSize, t);
              });
        },
        done);
  }
}

std::string SelectBooksPage::title() const {
  return category_ ? "选择书籍 (" + category_->title + ")" : std::string("选择书籍");
}

// Passes the current state to the children before they are drawn, since render() is const and
// can't. Its row split and its conditions must match those in render(), or a child would be drawn
// with a stale layout.
void SelectBooksPage::layout(draw::Rect area) {
  const auto& theme = ctx_.theme;
  auto rows = draw::split_rows(area, {draw::Constraint::length(3), draw::Constraint::fill()});
  input_.props().enabled = !popup_open_ && !panel_.is_open() && !create_error_;
  input_.layout(rows[0]);
  // Skipped when render() puts an error message in the list's place. An old error doesn't count
  // during a fetch, so the list can show its loading tip.
  if (!create_error_ && !(results_error_ && !fetching_)) {
    std::vector<components::ListItem<bs::BookListItem>> items;
    items.reserve(results_.size());
    for (const auto& b : results_) items.push_back({b.info.name, b});
    const std::size_t count = items.size();
    results_list_.set_items(std::move(items));
    results_list_.set_top_title(components::ListTitle{draw::Line(title())});
    // The cursor counts from 0 and the title from 1: index 4 of 20 books on page 2 gives "第 2 页,
    // 5/20". Without a selection the position reads 1.
    const std::string counter =
        count == 0 ? std::string("暂无书籍")
                   : fmt::format("第 {} 页, {}/{}", page_,
                                 cursor_.selected ? *cursor_.selected + 1 : 1, count);
    results_list_.set_bottom_title(
        components::ListTitle{draw::Line(counter, theme.basic.border_info), draw::Alignment::Left});
    results_list_.set_loading(fetching_);
    // The list takes keys only when the popup, the help panel and the search line don't have them.
    results_list_.set_editing(!popup_open_ && !panel_.is_open() && !editing());
    results_list_.layout(rows[1]);
  }
  if (popup_open_ && !categories_error_) {
    std::vector<components::ListItem<bs::ExploreItem>> items;
    for (const auto& c : categories_) items.push_back({c.title, c});
    popup_.set_items(std::move(items));
    popup_.set_loading(categories_loading_);
    // The dialog is centred on the whole screen, which is the page's area.
    popup_.layout(draw::centered(area, kPopupWidth, kPopupHeight));
  }
}

void SelectBooksPage::render(kit::ui::Frame& frame, draw::Rect area) const {
  const auto& theme = ctx_.theme;
  auto rows = draw::split_rows(area, {draw::Constraint::length(3), draw::Constraint::fill()});
  input_.render(frame, rows[0]);
  // A failed parser outranks a failed fetch, and both take the place of the list while the search
  // line stays visible.
  if (create_error_) {
    draw_message(frame, rows[1], theme, title(), *create_error_, theme.error_modal.text);
  } else if (results_error_ && !fetching_) {
    draw_message(frame, rows[1], theme, title(), *results_error_, theme.error_modal.text);
  } else {
    results_list_.render(frame, rows[1]);
  }
  if (popup_open_) {
    frame.modal(kPopupWidth, kPopupHeight, [this, &theme](kit::ui::Frame& f, draw::Rect box) {
      // layout() leaves the popup out when the categories failed, so the message is drawn instead
      // of it.
      if (categories_error_) {
        draw_message(f, box, theme, "选择分类", *categories_error_, theme.error_modal.text);
        return;
      }
      popup_.render(f, box);
    });
  }
  if (panel_.is_open()) help_.render(frame, area);
}

// The order of the checks decides who owns a key: the search line while typing, the help panel,
// the popup, then paging, and the list last.
bool SelectBooksPage::on_key(const Key& key) {
  // Must come first, or typing an "h" or "l" into the search line would turn the page.
  if (editing()) return input_.on_key(key);
  if (panel_.on_key(key)) return true;
  if (panel_.is_open() || create_error_) return false;
  if (key.code == KeyCode::Tab && key.mods.none()) {
    popup_open_ = !popup_open_;
    return true;
  }
  // The open popup gets every remaining key, so left and right don't page the list behind it.
  if (popup_open_) return popup_.on_key(key);
  if (key.code == KeyCode::Left || key.is('h')) {
    // Pages start at 1. On page 1 the key is still used up but starts no fetch.
    if (page_ >= 2) {
      set_page(page_ - 1);
      refresh();
    }
    return true;
  }
  if (key.code == KeyCode::Right || key.is('l')) {
    set_page(page_ + 1);
    refresh();
    return true;
  }
  if (input_.on_key(key)) return true;  // s starts typing
  // Whatever is left, such as moving the selection or opening a book, belongs to the result list.
  return results_list_.on_key(key);
}

}  // namespace quire::pages
