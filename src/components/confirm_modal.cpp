/*
 * Draws a yes/no dialog and turns keys into one of two callbacks. set_open is the switch: it takes
 * or releases the keyboard focus, and while closed both render and on_key do nothing. Running a
 * callback does not close the dialog; that is left to the owner.
 */
#include "components/confirm_modal.h"

#include "components/theme_style.h"
#include "kit/draw/paragraph.h"

namespace quire::components {

namespace draw = kit::draw;
using kit::ui::Key;
using kit::ui::KeyCode;

ConfirmModal::ConfirmModal(Context& ctx, std::string caption, std::string text,
                           std::function<void()> on_confirm, std::function<void()> on_cancel)
    : ctx_(ctx),
      caption_(std::move(caption)),
      text_(std::move(text)),
      on_confirm_(std::move(on_confirm)),
      on_cancel_(std::move(on_cancel)) {}

void ConfirmModal::render(kit::ui::Frame& frame, draw::Rect) const {
  if (!open_) return;
  frame.modal(draw::Constraint::percentage(50), draw::Constraint::length(10),
              [this](kit::ui::Frame& f, draw::Rect box) {
                const auto& theme = ctx_.theme;
                draw::Block block = framed(theme.basic).title(draw::Line(caption_));
                block.render(box, f.buffer());
                const draw::Rect inner = block.inner(box).inner(1, 0);
                // The last row is reserved for the buttons; the text wraps in the rows above it.
                auto rows = draw::split_rows(
                    inner, {draw::Constraint::fill(), draw::Constraint::length(1)});
                draw::Paragraph(text_).wrap().render(rows[0], f.buffer());
                const draw::Style focus = theme.highlight.add(draw::Modifier::REVERSED);
                const draw::Line buttons({
                    draw::Span(" 确认 ", confirm_focused_ ? focus : draw::Style{}),
                    draw::Span("    "),
                    draw::Span(" 取消 ", confirm_focused_ ? draw::Style{} : focus),
                });
                draw::render_line(f.buffer(), rows[1], buttons, draw::Alignment::Center);
              });
}

// confirm_focused_ is not reset here, so a reopened modal keeps the button last focused.
void ConfirmModal::set_open(bool open) {
  open_ = open;
  if (open) {
    ctx_.focus.take(this, kit::ui::Focus::Kind::Overlay);
  } else {
    ctx_.focus.release(this);
  }
}

// Returns true for a key it handles, even when the callback is unset. y and n ignore the focused
// button. Esc gives false while another holder is on top of the focus.
bool ConfirmModal::on_key(const Key& key) {
  if (!open_) return false;
  if (key.code == KeyCode::Left || key.code == KeyCode::Right) {
    confirm_focused_ = !confirm_focused_;
  } else if (key.code == KeyCode::Enter) {
    // The callback is a member of this object, so it must not destroy the modal while it runs.
    auto& action = confirm_focused_ ? on_confirm_ : on_cancel_;
    if (action) action();
  } else if (key.is_either_case('y')) {
    if (on_confirm_) on_confirm_();
  } else if (key.is_either_case('n') || (key.code == KeyCode::Esc && ctx_.focus.on_top(this))) {
    if (on_cancel_) on_cancel_();
  } else {
    return false;  // the page's own keys (its panel, its toggle) still reach it
  }
  return true;
}

}  // namespace quire::components
