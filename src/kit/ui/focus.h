#pragma once
// Who has the keyboard ahead of the page: the open dialogs and panels and a text input
// being edited, the one that took it last on top. A text input keeps every key, the
// global ones too; a dialog or panel gets the keys first and leaves the page the ones it
// does not use. Esc is for the holder on top. Used on the UI thread only.
#include <utility>
#include <vector>

namespace quire::kit::ui {

class Focus {
 public:
  enum class Kind { Overlay, TextInput };

  // Puts `holder` on top (it moves there when it already holds the keyboard).
  void take(const void* holder, Kind kind);
  void release(const void* holder);

  bool holds(const void* holder) const;
  bool on_top(const void* holder) const;
  // A text input holds the keyboard: the page's and the global keys are off.
  bool text_input() const;
  bool empty() const { return stack_.empty(); }

 private:
  std::vector<std::pair<const void*, Kind>> stack_;
};

// Holds the keyboard for its owner while it lives (a dialog from its opening to its end).
class FocusHold {
 public:
  FocusHold(Focus& focus, const void* holder, Focus::Kind kind) : focus_(&focus), holder_(holder) {
    focus.take(holder, kind);
  }
  FocusHold(const FocusHold&) = delete;
  FocusHold& operator=(const FocusHold&) = delete;
  ~FocusHold() { focus_->release(holder_); }

 private:
  Focus* focus_;
  const void* holder_;
};

}  // namespace quire::kit::ui
