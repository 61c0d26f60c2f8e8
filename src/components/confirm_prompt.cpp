/*
 * The dialog's callbacks only record answer_; on_key reads it after the dialog has returned, and
 * only then destroys the dialog.
 */
#include "components/confirm_prompt.h"

namespace quire::components {

void ConfirmPrompt::open() {
  modal_ = std::make_unique<ConfirmModal>(
      ctx_, caption_, text_, [this] { answer_ = Answer::Confirm; },
      [this] { answer_ = Answer::Cancel; });
  modal_->set_open(true);
}

ConfirmPrompt::Answer ConfirmPrompt::on_key(const kit::ui::Key& key, bool& used) {
  used = false;
  if (!modal_) return Answer::None;
  answer_ = Answer::None;
  used = modal_->on_key(key);
  // Copied out because the member is cleared again before returning.
  const Answer answer = answer_;
  if (answer != Answer::None) modal_.reset();
  answer_ = Answer::None;
  return answer;
}

}  // namespace quire::components
