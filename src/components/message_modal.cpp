/*
 * Draws a message in a modal box that grows with the wrapped text, and handles the single key that
 * answers it. The error flag picks the theme, the title, the hint and the key that works, so these
 * have to change together. Keyboard focus is taken through a member built with the dialog, and
 * drawing changes no state.
 */
#include "components/message_modal.h"

#include <algorithm>

#include "components/theme_style.h"
#include "kit/draw/paragraph.h"

namespace quire::components {

namespace draw = kit::draw;
using kit::ui::Key;
using kit::ui::KeyCode;

MessageModal::MessageModal(Context& ctx, std::string message, bool is_error,
                           std::function<void()> on_close)
    : ctx_(ctx),
      message_(std::move(message)),
      is_error_(is_error),
      on_close_(std::move(on_close)),
      hold_(ctx.focus, this, kit::ui::Focus::Kind::Overlay) {}

void MessageModal::render(kit::ui::Frame& frame, draw::Rect) const {
  // Six rows, or as many as the wrapped message needs, up to the screen's height.
  const int width =
      draw::centered(frame.area(), draw::Constraint::percentage(50), draw::Constraint::length(1))
          .width;
  // The message wraps inside the left and right borders, hence the 2 columns less; the minimum of
  // 1 keeps the wrap width positive on a tiny screen.
  const int rows =
      static_cast<int>(draw::Paragraph(message_).wrap().line_count(std::max(1, width - 2)));
  // On a 24-row screen 3 text rows give 6 and 10 give 12. The inner max keeps the upper bound from
  // falling below 6, which std::clamp requires.
  const int height = std::clamp(rows + 2, 6, std::max(6, frame.area().height));
  frame.modal(draw::Constraint::percentage(50), draw::Constraint::length(height),
              [this](kit::ui::Frame& f, draw::Rect box) {
                const auto& theme = ctx_.theme;
                const theme::BasicSetting& s = is_error_ ? theme.error_modal : theme.warning_modal;
                draw::Block block =
                    framed(s)
                        .title(draw::Line(is_error_ ? "错误" : "警告"))
                        .title_bottom(
                            draw::Line(is_error_ ? "按q退出" : "按ESC键继续", s.border_info),
                            draw::Alignment::Right);
                draw::Paragraph(message_).wrap().block(std::move(block)).render(box, f.buffer());
              });
}

bool MessageModal::on_key(const Key& key) {
  if (is_error_ && key.is('q')) {
    ctx_.loop.request_exit();
    return true;
  }
  if (!is_error_ && key.code == KeyCode::Esc && ctx_.focus.on_top(this)) {
    if (on_close_) on_close_();
    return true;
  }
  return false;
}

}  // namespace quire::components
