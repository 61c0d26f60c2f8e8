#pragma once
// A book's details ("/book-detail"), from a browsing result or a history entry; Enter
// starts reading it.
#include <memory>
#include <optional>
#include <string>

#include "components/loading.h"
#include "kit/ui/scope.h"
#include "novel/network_novel.h"
#include "pages/app_state.h"

namespace quire::pages {

class BookDetailPage : public kit::ui::Component {
 public:
  explicit BookDetailPage(AppState& ctx);

  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

  bool ready() const { return novel_ && details_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::shared_ptr<novel::NetworkNovel>& novel() const { return novel_; }

 private:
  void fetch_details();

  AppState& ctx_;
  std::shared_ptr<novel::NetworkNovel> novel_;
  std::optional<book_source::BookInfo> details_;
  std::optional<std::string> error_;
  std::unique_ptr<components::Loading> loading_;  // until the details or an error come
  kit::ui::Scope scope_;
};

}  // namespace quire::pages
