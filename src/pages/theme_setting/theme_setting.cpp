#include "pages/theme_setting/theme_setting.h"

#include "kit/draw/block.h"
#include "kit/draw/layout.h"

namespace quire::pages {

namespace draw = kit::draw;
using kit::ui::Key;
using kit::ui::KeyCode;
using theme::Color;
using theme::Named;

namespace {

// The order has to match the cases of color_at(): index 3 is "Error Color" here and error_color
// there.
constexpr std::array<const char*, 6> kLabels = {"Text Color",  "Primary Color", "Warning Color",
                                                "Error Color", "Success Color", "Info Color"};

// Returns a reference into `c`, so the same lookup serves reading and writing; it must not outlive
// `c`. Any index from 5 up gives info_color, and the callers pass 0 to 5.
Color& color_at(theme::ThemeColors& c, std::size_t i) {
  switch (i) {
    case 0:
      return c.text_color;
    case 1:
      return c.primary_color;
    case 2:
      return c.warning_color;
    case 3:
      return c.error_color;
    case 4:
      return c.success_color;
    default:
      return c.info_color;
  }
}

// The order here is the order of the rows in the editor, and open_editor() uses a position in this
// array as the cursor's row.
const std::array<Color, 16>& presets() {
  static const std::array<Color, 16> p = {
      Color::reset(),
      Color(Named::Black),
      Color(Named::White),
      Color(Named::Red),
      Color(Named::Green),
      Color(Named::Yellow),
      Color(Named::Blue),
      Color(Named::Magenta),
      Color(Named::Gray),
      Color(Named::DarkGray),
      Color(Named::LightRed),
      Color(Named::LightGreen),
      Color(Named::LightYellow),
      Color(Named::LightBlue),
      Color(Named::LightMagenta),
      Color(Named::LightCyan),
  };
  return p;
}

// `text` padded to `width` columns (names and labels here are ASCII).
std::string padded(std::string text, std::size_t width) {
  // Bytes equal columns only for ASCII. "Red" at width 13 gets 10 spaces; text already as long as
  // the width is returned unchanged.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// A sample of the colour after its name (none for the terminal default).
draw::Span swatch(const Color& c) {
  if (c == Color::reset()) return draw::Span("");
  return draw::Span(" ████", draw::Style{}.with_fg(c));
}

}  // namespace

ThemeSettingPage::ThemeSettingPage(AppState& ctx)
    : ctx_(ctx),
      colors_(
          ctx,
          [this](const components::ListItem<std::size_t>& item, std::size_t, bool current) {
            const auto& t = ctx_.theme;
            auto c = t.colors;
            const Color color = color_at(c, item.value);
            const draw::Style style = current ? t.highlight : t.basic.text;
            const std::string name = theme::format_color(color);
            return components::ItemView{
                1,
                [style, label = item.label, name, color, current](draw::Buffer& buf, draw::Rect r) {
                  const std::string text =
                      std::string(current ? "➤ " : "  ") + padded(label, 16) + padded(name, 13);
                  draw::render_line(buf, r, draw::Line({draw::Span(text, style), swatch(color)}),
                                    draw::Alignment::Left);
                }};
          },
          [this](const components::ListItem<std::size_t>& item) { open_editor(item.value); },
          &colors_cursor_),
      reset_(ctx, "重置主题", "是否确定要重置主题？"),
      help_(ctx, {{"选择下一个", "J / ▼"},
                  {"选择上一个", "K / ▲"},
                  {"确认选择", "Enter"},
                  {"重置主题", "D"}}) {
  colors_cursor_.selected = 0;
  std::vector<components::ListItem<std::size_t>> rows;
  for (std::size_t i = 0; i < kLabels.size(); ++i) rows.push_back({kLabels[i], i});
  colors_.set_items(std::move(rows));
  colors_.set_top_title(components::ListTitle{draw::Line("主题设置")});
}

theme::ThemeConfig& ThemeSettingPage::theme() {
  return ctx_.theme;
}

void ThemeSettingPage::open_editor(std::size_t index) {
  editing_ = index;
  auto colors = theme().colors;
  const Color current = color_at(colors, index);
  presets_cursor_ = {};
  for (std::size_t i = 0; i < presets().size(); ++i)
    if (presets()[i] == current) presets_cursor_.selected = i;
  presets_ = std::make_unique<components::ListSelect<Color>>(
      ctx_,
      [this](const components::ListItem<Color>& item, std::size_t, bool current) {
        const auto& t = ctx_.theme;
        const draw::Style style = current ? t.highlight : t.basic.text;
        return components::ItemView{
            1, [style, label = item.label, color = item.value, current](draw::Buffer& buf,
                                                                        draw::Rect r) {
              const std::string text = std::string(current ? "➤ " : "  ") + padded(label, 13);
              draw::render_line(buf, r, draw::Line({draw::Span(text, style), swatch(color)}),
                                draw::Alignment::Left);
            }};
      },
      [this](const components::ListItem<Color>& item) { apply(item.value); }, &presets_cursor_);
  std::vector<components::ListItem<Color>> items;
  for (const Color& c : presets()) items.push_back({theme::format_color(c), c});
  presets_->set_items(std::move(items));
  presets_->set_top_title(components::ListTitle{draw::Line(kLabels[index])});
  input_ = std::make_unique<components::SearchInput>(
      ctx_, components::SearchInputProps{
                .placeholder = kPlaceholder,
                .validate =
                    [](const std::string& text) {
                      if (theme::parse_color(text))
                        return std::pair{components::ValidationStatus::Valid, std::string()};
                      return std::pair{components::ValidationStatus::Invalid,
                                       std::string("Failed to parse Colors")};
                    },
                .on_submit =
                    [this](const std::string& text) {
                      auto color = theme::parse_color(text);
                      if (!color) return false;
                      apply(*color);
                      return true;
                    },
                .clear_on_escape = true,
            });
}

void ThemeSettingPage::apply(const Color& color) {
  // Without an open editor there is no index to say which colour to change.
  if (!editing_) return;
  auto colors = theme().colors;
  color_at(colors, *editing_) = color;
  // A whole configuration is built from the six colours, so that the styles in it follow the new
  // colour as well.
  const theme::ThemeConfig next = theme::ThemeConfig::from_colors(colors);
  (void)next.save();  // the new colours hold for this run even when the file cannot be written
  // Assigned through the reference to the shared object, so code that fetches the theme from the
  // context while drawing sees the change at its next frame.
  theme() = next;
  // Back to the colour list; the editor is dropped after the key that applied it.
  editing_.reset();
}

// Replaces all six colours at once and, as in apply(), shares the result whether or not it could
// be written.
void ThemeSettingPage::reset_theme() {
  const theme::ThemeConfig next = theme::ThemeConfig::default_theme();
  (void)next.save();
  theme() = next;
}

void ThemeSettingPage::layout(draw::Rect area) {
  if (!editing_) {
    colors_.set_editing(!reset_.is_open() && !panel_.is_open());
    colors_.layout(area);
  } else {
    auto rows = draw::split_rows(area, {draw::Constraint::length(3), draw::Constraint::fill()});
    presets_->set_editing(!reset_.is_open() && !panel_.is_open());
    input_->layout(rows[0]);
    presets_->layout(rows[1]);
  }
}

void ThemeSettingPage::render(kit::ui::Frame& frame, draw::Rect area) const {
  if (!editing_) {
    colors_.render(frame, area);
  } else {
    auto rows = draw::split_rows(area, {draw::Constraint::length(3), draw::Constraint::fill()});
    input_->render(frame, rows[0]);
    presets_->render(frame, rows[1]);
  }
  reset_.render(frame, area);
  if (panel_.is_open()) help_.render(frame, area);
}

bool ThemeSettingPage::on_key(const Key& key) {
  if (editing_ && input_->editing()) {
    input_->on_key(key);
    if (!editing_) {
      presets_.reset();
      input_.reset();
    }
    return true;
  }
  if (reset_.is_open()) {
    bool used = false;
    if (reset_.on_key(key, used) == components::ConfirmPrompt::Answer::Confirm) reset_theme();
    if (used) return true;
  }
  if (panel_.on_key(key)) return true;
  if (panel_.is_open()) return false;
  if (key.is_either_case('d') && !reset_.is_open()) {
    reset_.open();
    return true;
  }
  if (reset_.is_open()) return false;
  if (!editing_) return colors_.on_key(key);
  if (key.code == KeyCode::Esc) {
    editing_.reset();
    presets_.reset();
    input_.reset();
    return true;
  }
  if (input_->on_key(key)) return true;  // s starts typing
  const bool used = presets_->on_key(key);
  if (!editing_) {  // a preset was applied
    presets_.reset();
    input_.reset();
  }
  return used;
}

}  // namespace quire::pages
