#pragma once
// A yes/no dialog drawn over the page while it is open.
#include <functional>
#include <string>

#include "components/context.h"

namespace quire::components {

// 50 % of the screen wide and 10 rows high, `caption` on its border, `text` inside and
// the buttons "确认" and "取消"; the focus starts on "取消". While open it uses these
// keys: Left/Right move the focus, Enter runs the focused button, y confirms, n or Esc
// (when it is the keyboard's top holder) cancels; any other key is left to the page.
class ConfirmModal : public kit::ui::Component {
 public:
  ConfirmModal(Context& ctx, std::string caption, std::string text,
               std::function<void()> on_confirm, std::function<void()> on_cancel);

  ~ConfirmModal() override { ctx_.focus.release(this); }
  // While open it holds the keyboard.
  void set_open(bool open);
  bool open() const { return open_; }
  void set_text(std::string text) { text_ = std::move(text); }
  bool confirm_focused() const { return confirm_focused_; }

  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

 private:
  Context& ctx_;
  std::string caption_, text_;
  std::function<void()> on_confirm_, on_cancel_;
  bool open_ = false;
  bool confirm_focused_ = false;
};

}  // namespace quire::components
