/*
 * Maps the text, border and title styles of a theme setting onto a bordered block for the
 * components to extend.
 */
#include "components/theme_style.h"

namespace quire::components {

namespace draw = kit::draw;

draw::Block framed(const theme::BasicSetting& setting) {
  return draw::Block::bordered()
      .style(setting.text)
      .border_style(setting.border)
      .title_style(setting.border_title);
}

}  // namespace quire::components
