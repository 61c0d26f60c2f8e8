/*
 * Queues dialogs as overlays and runs that queue once the page beneath is drawn.
 */
#include "kit/ui/component.h"

namespace quire::kit::ui {

void Frame::modal(draw::Constraint width, draw::Constraint height,
                  std::function<void(Frame&, draw::Rect)> draw) {
  overlay([width, height, draw = std::move(draw)](Frame& f) {
    draw::Rect r = draw::centered(f.area(), width, height);
    draw::Clear{}.render(r, f.buffer());
    draw(f, r);
  });
}

void Frame::finish() {
  for (std::size_t i = 0; i < overlays_.size(); ++i) {
    // Moved out before the call, because a draw that queues another overlay may reallocate the
    // vector while it runs.
    auto draw = std::move(overlays_[i]);
    draw(*this);
  }
  overlays_.clear();
}

}  // namespace quire::kit::ui
