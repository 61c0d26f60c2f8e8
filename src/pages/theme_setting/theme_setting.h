#pragma once
// The theme settings ("/theme-setting"): the six colours, an editor for one of them
// (a preset or a typed colour), and resetting the built-in theme.
#include <array>
#include <memory>
#include <optional>

#include "components/confirm_prompt.h"
#include "components/list_select.h"
#include "components/search_input.h"
#include "components/shortcut_info.h"
#include "pages/app_state.h"
#include "theme/theme.h"

namespace quire::pages {

class ThemeSettingPage : public kit::ui::Component {
 public:
  static constexpr const char* kPlaceholder = "输入颜色名称如: Red 或 #FF0000";

  explicit ThemeSettingPage(AppState& ctx);

  void layout(kit::draw::Rect area) override;
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

  // The colour the editor is open for (0-5), if any.
  std::optional<std::size_t> editing() const { return editing_; }
  std::size_t position() const { return colors_cursor_.selected.value_or(0); }
  bool reset_open() const { return reset_.is_open(); }
  bool help_shown() const { return panel_.is_open(); }

 private:
  void open_editor(std::size_t index);
  // Rebuilds the theme with the edited colour, saves it and shares it.
  void apply(const theme::Color& color);
  void reset_theme();
  theme::ThemeConfig& theme();

  AppState& ctx_;
  components::ListCursor colors_cursor_;
  components::ListSelect<std::size_t> colors_;
  std::optional<std::size_t> editing_;
  components::ListCursor presets_cursor_;
  std::unique_ptr<components::ListSelect<theme::Color>> presets_;
  std::unique_ptr<components::SearchInput> input_;
  components::ConfirmPrompt reset_;
  components::ShortcutInfo help_;
  components::ShortcutPanel panel_{ctx_};
};

}  // namespace quire::pages
