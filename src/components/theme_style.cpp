#include "components/theme_style.h"

namespace quire::components {

namespace draw = kit::draw;

draw::Color to_draw(const theme::Color& c) {
  switch (c.kind) {
    case theme::Color::Kind::Reset: return draw::Color::reset();
    case theme::Color::Kind::Named: return draw::Color(static_cast<draw::Named>(c.index & 15));
    case theme::Color::Kind::Indexed: return draw::Color::indexed(c.index);
    case theme::Color::Kind::Rgb: return draw::Color::rgb(c.r, c.g, c.b);
  }
  return draw::Color::reset();
}

draw::Style to_draw(const theme::Style& s) {
  draw::Style out;
  if (s.fg) out.fg = to_draw(*s.fg);
  if (s.bg) out.bg = to_draw(*s.bg);
  if (s.underline_color) out.underline_color = to_draw(*s.underline_color);
  out.add_modifier = draw::Modifier(s.add_modifier);
  out.sub_modifier = draw::Modifier(s.sub_modifier);
  return out;
}

draw::Block framed(const theme::BasicSetting& setting) {
  return draw::Block::bordered()
      .style(to_draw(setting.text))
      .border_style(to_draw(setting.border))
      .title_style(to_draw(setting.border_title));
}

}  // namespace quire::components
