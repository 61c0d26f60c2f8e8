#pragma once
// What a component is made with: the loop it runs on, the theme it draws with and the
// flag a text input sets while it owns the keyboard. The root owns all three; they
// outlive every component.
#include "kit/ui/loop.h"
#include "theme/theme.h"

namespace quire::components {

// Set while a text input owns the keyboard: global and page keys are off.
struct InputActive {
  bool value = false;
};

struct Context {
  kit::ui::Loop& loop;
  theme::ThemeConfig& theme;
  InputActive& input;
};

}  // namespace quire::components
