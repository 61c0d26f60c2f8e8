#pragma once
// Blocks framed by a theme setting.
#include "kit/draw/block.h"
#include "theme/theme.h"

namespace quire::components {

// A bordered block in the setting's border style, with its title style for titles and
// the text style for the inside.
kit::draw::Block framed(const theme::BasicSetting& setting);

}  // namespace quire::components
