#pragma once
// Theme styles as the drawing kit's styles, and blocks framed by a theme setting.
#include "kit/draw/block.h"
#include "theme/theme.h"

namespace quire::components {

kit::draw::Color to_draw(const theme::Color& c);
kit::draw::Style to_draw(const theme::Style& s);

// A bordered block in the setting's border style, with its title style for titles and
// the text style for the inside.
kit::draw::Block framed(const theme::BasicSetting& setting);

}  // namespace quire::components
