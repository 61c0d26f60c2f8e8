#pragma once
// The one-line text box pages put above a list: s opens it, Esc or an accepted Enter
// closes it. While it is open it holds the keyboard as a text input (kit::ui::Focus),
// which turns the global keys and the page's own keys off.
//
// Editing keys (a word is a run of Unicode alphabetic or numeric characters):
//   a character (no modifier, or Shift)     insert at the cursor
//   Backspace, Ctrl+H / Delete               delete before / at the cursor
//   Left, Ctrl+B / Right, Ctrl+F             one character left / right
//   Ctrl+Left, Meta+B / Ctrl+Right, Meta+F   start of the previous / next word
//   Home, Ctrl+A / End, Ctrl+E               start / end
//   Ctrl+U                                   delete the whole text
//   Ctrl+W, Meta+D, Alt+Backspace, Meta+Backspace
//                                            delete from the previous word's start
//   Ctrl+Delete                              delete the gap up to the next word
//   Ctrl+K                                   delete to the end
// Alt and Meta are different modifiers, as libtermkey reports them: a terminal's Alt (or
// Option) key sends ESC before the key ("ESC b"), which arrives as Alt; Meta arrives only
// from the CSI forms that carry a modifier parameter with the Meta bit (8): "CSI 98;9u" or
// "CSI 27;9;98~" is Meta+B, "CSI 1;9D" Meta+Left, "CSI 127;9u" Meta+Backspace. Alt+B,
// Alt+D and Alt+F therefore do nothing.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "components/context.h"

namespace quire::components {

enum class ValidationStatus { Invalid, Valid, Unchecked };

struct SearchInputProps {
  // Replaces the box's text whenever a draw sees a different value than the last draw.
  std::string value{};
  std::string placeholder{};
  // Run after every key while editing; its answer is the status and the message.
  std::function<std::pair<ValidationStatus, std::string>(const std::string&)> validate{};
  // Run on Enter; true accepts the text and ends editing.
  std::function<bool(const std::string&)> on_submit{};
  // Run whenever the box clears its text itself.
  std::function<void()> on_clear{};
  bool clear_on_submit = false;
  bool clear_on_escape = false;
  // Keys are taken only while enabled.
  bool enabled = true;
};

class SearchInput : public kit::ui::Component {
 public:
  SearchInput(Context& ctx, SearchInputProps props);
  ~SearchInput() override;
  SearchInput(const SearchInput&) = delete;
  SearchInput& operator=(const SearchInput&) = delete;

  SearchInputProps& props() { return props_; }
  bool editing() const;

  const std::u32string& text() const { return text_; }
  std::string text_utf8() const;
  std::size_t cursor() const { return cursor_; }
  ValidationStatus status() const { return status_; }
  const std::string& message() const { return message_; }
  // Columns the text is scrolled left by in the last frame.
  int scroll() const { return scroll_; }

  // Takes a changed `value` and scrolls the text so that the cursor shows.
  void layout(kit::draw::Rect area) override;
  // Three rows: border, text, border.
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

 private:
  void set_editing(bool on);
  void clear();
  // Applies an editing key; false when the key edits nothing.
  bool edit(const kit::ui::Key& key);

  Context& ctx_;
  SearchInputProps props_;
  std::u32string text_;
  std::size_t cursor_ = 0;
  ValidationStatus status_ = ValidationStatus::Unchecked;
  std::string message_;
  std::optional<std::size_t> value_hash_;
  int scroll_ = 0;
  std::size_t first_ = 0;  // the first character shown
};

}  // namespace quire::components
