#pragma once
// A spinner with a text, in a small box centred in its area.
#include <string>

#include "components/context.h"
#include "kit/ui/scope.h"

namespace quire::components {

class Loading : public kit::ui::Component {
 public:
  static constexpr auto kStep = std::chrono::milliseconds(150);

  // Reads the theme from the context when drawing.
  Loading(Context& ctx, std::string tip);

  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  // The spinner frame shown now: "|", "/", "-" or "\".
  std::string_view spinner() const;

 private:
  Context& ctx_;
  kit::ui::Scope scope_;
  std::string tip_;
  int counter_ = 0;  // 0-127
};

}  // namespace quire::components
