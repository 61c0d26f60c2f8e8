#pragma once
// What a component is made with: the loop it runs on, the theme it draws with and the
// keyboard's holders. The root owns all three; they outlive every component.
#include "kit/ui/focus.h"
#include "kit/ui/loop.h"
#include "theme/theme.h"

namespace quire::components {

struct Context {
  kit::ui::Loop& loop;
  theme::ThemeConfig& theme;
  kit::ui::Focus& focus;
};

}  // namespace quire::components
