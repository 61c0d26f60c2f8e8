#pragma once
// The reading history ("/select-history"): the entries most recent first, Enter reopens
// one, D deletes the one under the cursor after a confirmation.
#include <memory>
#include <string>
#include <utility>

#include "cache/history.h"
#include "components/confirm_prompt.h"
#include "components/list_select.h"
#include "components/shortcut_info.h"
#include "pages/app_state.h"

namespace quire::pages {

class SelectHistoryPage : public kit::ui::Component {
 public:
  using Entry = std::pair<std::string, cache::HistoryItem>;

  explicit SelectHistoryPage(AppState& ctx);

  void layout(kit::draw::Rect area) override;
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

  const components::ListCursor& cursor() const { return cursor_; }
  bool confirm_open() const { return confirm_.is_open(); }
  bool shortcuts_shown() const { return panel_.is_open(); }

 private:
  std::optional<cache::History>& history() const;
  void refresh_items();
  void delete_selected();

  AppState& ctx_;
  components::ListCursor cursor_;
  components::ListSelect<Entry> list_;
  components::ConfirmPrompt confirm_;
  components::ShortcutInfo list_shortcuts_, confirm_shortcuts_;
  components::ShortcutPanel panel_{ctx_};
};

}  // namespace quire::pages
