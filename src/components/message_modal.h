#pragma once
// The dialog for a warning or an error, drawn over the page.
#include <functional>
#include <string>

#include "components/context.h"

namespace quire::components {

// 50 % of the screen wide and 6 rows high (more when the message needs them), titled "错误" or
// "警告", with the hint "按q退出" or "按ESC键继续" on its border. It holds the keyboard while it
// lives. Keys: in a warning Esc runs `on_close` (when the dialog is the keyboard's top holder); in
// an error q asks the loop to end. Those are the keys it uses; the page under it keeps the others.
class MessageModal : public kit::ui::Component {
 public:
  MessageModal(Context& ctx, std::string message, bool is_error,
               std::function<void()> on_close = {});

  const std::string& message() const { return message_; }
  bool is_error() const { return is_error_; }

  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

 private:
  Context& ctx_;
  std::string message_;
  bool is_error_;
  std::function<void()> on_close_;
  kit::ui::FocusHold hold_;
};

}  // namespace quire::components
