#pragma once
// Browsing one book source ("/select-books"): its categories in a popup, a search line,
// and the results page by page.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "book_source/book.h"
#include "components/list_select.h"
#include "components/search_input.h"
#include "components/shortcut_info.h"
#include "kit/ui/scope.h"
#include "pages/app_state.h"

namespace quire::pages {

// A book's lines in the result list: "名称：", "作者：", "类型：", "最新章节：", "字数：",
// "简介：", each only when its value is not empty.
std::vector<std::string> result_lines(const book_source::BookListItem& book);

class SelectBooksPage : public kit::ui::Component {
 public:
  static constexpr std::uint64_t kPageSize = 20;
  static constexpr const char* kPlaceholder = "按s键搜索书籍, 按tab键切换频道";

  explicit SelectBooksPage(AppState& ctx);
  ~SelectBooksPage() override;

  void layout(kit::draw::Rect area) override;
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

  std::uint64_t page() const { return page_; }
  const std::string& keyword() const { return keyword_; }
  bool popup_open() const { return popup_open_; }
  bool fetching() const { return fetching_; }
  const components::ListCursor& cursor() const { return cursor_; }

 private:
  bool editing() const;
  // Starts the fetch that the keyword, category and page call for (or none).
  void refresh();
  void set_page(std::uint64_t page);
  std::string title() const;

  static constexpr auto kPopupWidth = kit::draw::Constraint::percentage(50);
  static constexpr auto kPopupHeight = kit::draw::Constraint::percentage(60);

  AppState& ctx_;
  std::shared_ptr<book_source::BookSourceParser> parser_;
  std::optional<std::string> create_error_;
  // Categories.
  std::vector<book_source::ExploreItem> categories_;
  std::optional<std::string> categories_error_;
  bool categories_loading_ = false;
  bool popup_open_ = false;
  components::ListCursor popup_cursor_;
  components::ListSelect<book_source::ExploreItem> popup_;
  std::optional<book_source::ExploreItem> category_;
  // Search and results.
  std::string keyword_;
  std::uint64_t page_ = 1;
  components::SearchInput input_;
  std::vector<book_source::BookListItem> results_;
  std::optional<std::string> results_error_;
  bool fetching_ = false;
  std::uint64_t fetch_id_ = 0;   // only the latest fetch's result is shown
  std::stop_source fetch_stop_;  // stops the fetch a newer one replaces
  components::ListCursor cursor_;
  components::ListSelect<book_source::BookListItem> results_list_;
  components::ShortcutInfo help_;
  components::ShortcutPanel panel_{ctx_};
  kit::ui::Scope scope_;
};

}  // namespace quire::pages
