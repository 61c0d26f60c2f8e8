/*
 * Holds one optional row index and lends the application state to its shortcut panel, so that
 * state must outlive the page.
 */
#pragma once
// The home page: the large title and the four entries.
#include <optional>

#include "components/shortcut_info.h"
#include "kit/ui/router.h"
#include "pages/app_state.h"

namespace quire::pages {

class HomePage : public kit::ui::Component {
 public:
  static constexpr const char* kSubtitle = "终端小说阅读器 (Terminal reader for novel)";

  explicit HomePage(AppState& ctx);

  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

  std::optional<std::size_t> selected() const { return selected_; }
  bool shortcuts_shown() const { return help_.is_open(); }

 private:
  void open_selected();

  // Has to stay above help_, whose initialiser reads it: members are initialised in declaration
  // order.
  AppState& ctx_;
  // Starts on row 0, not empty.
  std::optional<std::size_t> selected_ = 0;
  components::ShortcutInfo shortcuts_;
  components::ShortcutPanel help_{ctx_};
};

}  // namespace quire::pages
