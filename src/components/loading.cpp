/*
 * Animates a one-character spinner: a repeating timer in the component's scope moves a counter on,
 * and each draw turns that counter into a frame beside the text.
 */
#include "components/loading.h"

#include "components/theme_style.h"
#include "kit/draw/paragraph.h"

namespace quire::components {

namespace draw = kit::draw;

namespace {
constexpr std::string_view kFrames[4] = {"|", "/", "-", "\\"};
}

Loading::Loading(Context& ctx, std::string tip)
    : ctx_(ctx), scope_(ctx.loop), tip_(std::move(tip)) {
  // Wrapping after 127 keeps the frames in order, since 128 is a multiple of 4: 127 gives the
  // fourth frame and 0 the first.
  scope_.set_interval(kStep, [this] { counter_ = counter_ == 127 ? 0 : counter_ + 1; });
}

std::string_view Loading::spinner() const {
  return kFrames[counter_ % 4];
}

void Loading::render(kit::ui::Frame& frame, draw::Rect area) const {
  const auto& theme = ctx_.theme.loading_modal;
  const draw::Rect box =
      draw::centered(area, draw::Constraint::percentage(50), draw::Constraint::length(5));
  const draw::Block block = framed(theme);
  block.render(box, frame.buffer());
  const draw::Rect inner = block.inner(box);
  draw::Paragraph(std::string(spinner()) + " " + tip_)
      .alignment(draw::Alignment::Center)
      .render(inner.row(inner.height / 2), frame.buffer());
}

}  // namespace quire::components
