#pragma once
// A ConfirmModal opened on demand. It is made anew at each opening, so the focus always
// starts on "取消", and its answer is taken once the key has been handled, so the dialog
// is never dropped from inside its own action.
#include <memory>
#include <string>

#include "components/confirm_modal.h"

namespace quire::components {

class ConfirmPrompt {
 public:
  enum class Answer { None, Confirm, Cancel };

  ConfirmPrompt(Context& ctx, std::string caption, std::string text)
      : ctx_(ctx), caption_(std::move(caption)), text_(std::move(text)) {}

  void open();
  void close() { modal_.reset(); }
  bool is_open() const { return modal_ != nullptr; }

  // Gives the key to the open dialog. An answer closes it; `used` tells whether the
  // dialog acted on the key (the page keeps the other keys).
  Answer on_key(const kit::ui::Key& key, bool& used);
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const {
    if (modal_) modal_->render(frame, area);
  }

 private:
  Context& ctx_;
  std::string caption_, text_;
  std::unique_ptr<ConfirmModal> modal_;
  Answer answer_ = Answer::None;
};

}  // namespace quire::components
