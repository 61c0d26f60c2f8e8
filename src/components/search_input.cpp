/*
 * Keeps an editable line of text as code points, with a cursor that indexes them, and converts to
 * UTF-8 for callbacks and drawing. Keys first pass through the open or closed state, then through
 * the editing branches, and the validator sees the result. Layout works out the horizontal scroll
 * that render relies on, so it has to run after a change to the text and before the next draw.
 * Whether the box is open is not stored here: the shared focus object holds it.
 */
#include "components/search_input.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "kit/draw/block.h"
#include "text/utf8.h"
#include "text/width.h"
#include "theme/theme.h"

namespace quire::components {

namespace draw = kit::draw;
using kit::ui::Key;
using kit::ui::KeyCode;

namespace {

// The numeric test covers more than decimal digits, so a fraction such as ½ belongs to a word,
// while an underscore or a hyphen ends one.
bool is_word(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Printable ASCII one column, controls none, the rest by East Asian Width.
// The columns the cell buffer gives `c` (a control or unassigned code point is drawn as
// one replacement character).
int column_width(char32_t c) {
  return text::char_width(c);
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  // The decoding step moves `pos` on itself, which is why the loop has no increment.
  for (std::size_t pos = 0; pos < s.size();) out.push_back(text::decode_utf8_step(s, pos));
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

// The start of the word before `i` (over the non-word characters first).
std::size_t previous_word_start(const std::u32string& t, std::size_t i) {
  while (i > 0 && !is_word(t[i - 1])) --i;
  while (i > 0 && is_word(t[i - 1])) --i;
  // For "foo bar  " and 9, the first loop backs over the spaces to 7 and the second over "bar" to
  // 4. With no word before `i` the result is 0.
  return i;
}

// The start of the next word after `i`, or the end.
std::size_t next_word_start(const std::u32string& t, std::size_t i) {
  while (i < t.size() && is_word(t[i])) ++i;
  while (i < t.size() && !is_word(t[i])) ++i;
  // For "foo bar", both 1 (inside the word) and 3 (on the space) lead to 4.
  return i;
}

}  // namespace

SearchInput::SearchInput(Context& ctx, SearchInputProps props)
    : ctx_(ctx), props_(std::move(props)) {}

// Focus knows its holder by address, so the hold must not outlive the box.
SearchInput::~SearchInput() {
  ctx_.focus.release(this);
}

bool SearchInput::editing() const {
  return ctx_.focus.holds(this);
}

void SearchInput::set_editing(bool on) {
  if (on) {
    ctx_.focus.take(this, kit::ui::Focus::Kind::TextInput);
  } else {
    ctx_.focus.release(this);
  }
}

std::string SearchInput::text_utf8() const {
  return encode(text_);
}

// The hash of the last `value` stays as it is, so the next layout does not bring the cleared text
// back while `value` is unchanged.
void SearchInput::clear() {
  text_.clear();
  cursor_ = 0;
  status_ = ValidationStatus::Unchecked;
  message_.clear();
  if (props_.on_clear) props_.on_clear();
}

void SearchInput::layout(draw::Rect area) {
  // The stored hash starts empty, so the first layout takes `value` even when it is an empty
  // string. After that, typed text survives redraws until `value` changes.
  const std::size_t hash = std::hash<std::string>{}(props_.value);
  if (value_hash_ != hash) {
    value_hash_ = hash;
    text_ = decode(props_.value);
    cursor_ = text_.size();
  }
  // Scroll left by whole characters until the cursor column fits.
  const int inner_width = area.height > 0 ? std::max(0, area.width - 2) : 0;
  // The scroll is computed afresh from the left on each layout, so it shrinks again when the
  // cursor moves back or the box widens.
  scroll_ = 0;
  first_ = 0;
  // Fewer than three rows leave no text row between the borders, so there is nothing to scroll.
  if (inner_width <= 0 || std::min(3, area.height) < 3 || text_.empty()) return;
  int cursor_col = 0;
  for (std::size_t i = 0; i < cursor_; ++i) cursor_col += column_width(text_[i]);
  // One column is kept for a cursor standing after the last character. With 10 columns inside and
  // the cursor at column 12 the excess is 3: narrow characters scroll by 3, but double-width ones
  // by 4, as no character is cut in half.
  const int excess = cursor_col - (inner_width - 1);
  while (scroll_ < excess && first_ < text_.size()) scroll_ += column_width(text_[first_++]);
}

void SearchInput::render(kit::ui::Frame& frame, draw::Rect area) const {
  const auto& theme = ctx_.theme;
  const bool on = editing();
  draw::Style border = theme.basic.border;
  // The validation colours and message show only while editing; a closed box has the plain border
  // whatever its status.
  if (on && status_ == ValidationStatus::Valid) border = theme.search.success_border;
  if (on && status_ == ValidationStatus::Invalid) border = theme.search.error_border;
  draw::Block block = draw::Block::bordered().border_style(border);
  if (on && status_ != ValidationStatus::Unchecked && !message_.empty()) {
    const draw::Style& info = status_ == ValidationStatus::Valid ? theme.search.success_border_info
                                                                 : theme.search.error_border_info;
    block.title(draw::Line(message_, info));
  }
  const draw::Rect box{area.x, area.y, area.width, std::min(3, area.height)};
  const draw::Rect inner = draw::render_framed(box, frame.buffer(), {}, block);
  if (inner.empty()) return;
  auto& buf = frame.buffer();
  const int y = inner.y;
  if (text_.empty()) {
    buf.set_string(inner.x, y, props_.placeholder, theme.search.placeholder, inner.width);
  } else {
    // substr throws when its start lies past the end, so `first_` has to come from a layout of the
    // current text.
    buf.set_string(inner.x, y, encode(std::u32string_view(text_).substr(first_)), theme.search.text,
                   inner.width);
  }
  if (on) {
    int col = 0;
    for (std::size_t i = 0; i < cursor_; ++i) col += column_width(text_[i]);
    // Both values count columns from the start of the text: cursor column 12 with a scroll of 4
    // lands 8 cells into the row.
    const int x = inner.x + std::clamp(col - scroll_, 0, inner.width - 1);
    buf.at(x, y).set_style(draw::Style{}.with_bg(draw::Named::DarkGray));
  }
}

bool SearchInput::on_key(const Key& key) {
  if (!props_.enabled) return false;
  if (!editing()) {
    // The opening key is consumed here, so its "s" is not typed into the box.
    if (key.is('s') && key.mods.none()) {
      set_editing(true);
      return true;
    }
    return false;
  }
  if (key.code == KeyCode::Esc && key.mods.none()) {
    if (props_.clear_on_escape) clear();
    set_editing(false);
    return true;
  }
  if (key.code == KeyCode::Enter && key.mods.none()) {
    // Without a handler, or when it returns false, the box stays open with its text; Enter counts
    // as handled either way.
    if (props_.on_submit && props_.on_submit(text_utf8())) {
      if (props_.clear_on_submit) clear();
      set_editing(false);
    }
    return true;
  }
  // The result is ignored because an open box swallows the remaining keys, even those that edit
  // nothing. Validation therefore also runs after a mere cursor move.
  edit(key);
  if (props_.validate) {
    auto [status, message] = props_.validate(text_utf8());
    status_ = status;
    message_ = std::move(message);
  }
  return true;
}

bool SearchInput::edit(const Key& key) {
  const auto& m = key.mods;
  const bool plain = m.none();
  // Each of these flags asks for its modifier alone, so Ctrl+Shift+Left matches no branch below.
  const bool ctrl = m.ctrl && !m.alt && !m.meta && !m.shift;
  const bool meta = m.meta && !m.ctrl && !m.alt && !m.shift;
  const bool alt = m.alt && !m.ctrl && !m.meta && !m.shift;
  auto ctrl_char = [&](char32_t c) { return ctrl && key.code == KeyCode::Char && key.ch == c; };
  auto meta_char = [&](char32_t c) { return meta && key.code == KeyCode::Char && key.ch == c; };
  // For deletions that start at or before the cursor, which then moves to the start of the gap.
  // Forward deletions call text_.erase directly, as their cursor stays put.
  auto erase = [&](std::size_t from, std::size_t to) {
    text_.erase(from, to - from);
    cursor_ = from;
  };

  // Shift is let through here because it is part of typing a capital; the other modifiers leave
  // the character to the shortcut branches.
  if (key.code == KeyCode::Char && !m.ctrl && !m.alt && !m.meta) {
    text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(cursor_), key.ch);
    ++cursor_;
  } else if ((key.code == KeyCode::Backspace && plain) || ctrl_char(U'h')) {
    if (cursor_ > 0) erase(cursor_ - 1, cursor_);
  } else if (key.code == KeyCode::Delete && plain) {
    if (cursor_ < text_.size()) text_.erase(cursor_, 1);
  } else if ((key.code == KeyCode::Left && plain) || ctrl_char(U'b')) {
    if (cursor_ > 0) --cursor_;
  } else if ((key.code == KeyCode::Right && plain) || ctrl_char(U'f')) {
    if (cursor_ < text_.size()) ++cursor_;
  } else if ((key.code == KeyCode::Left && ctrl) || meta_char(U'b')) {
    cursor_ = previous_word_start(text_, cursor_);
  } else if ((key.code == KeyCode::Right && ctrl) || meta_char(U'f')) {
    cursor_ = next_word_start(text_, cursor_);
  } else if ((key.code == KeyCode::Home && plain) || ctrl_char(U'a')) {
    cursor_ = 0;
  } else if ((key.code == KeyCode::End && plain) || ctrl_char(U'e')) {
    cursor_ = text_.size();
  } else if (ctrl_char(U'u')) {
    erase(0, text_.size());
  } else if (ctrl_char(U'w') || meta_char(U'd') ||
             (key.code == KeyCode::Backspace && (alt || meta))) {
    erase(previous_word_start(text_, cursor_), cursor_);
  } else if (key.code == KeyCode::Delete && ctrl) {
    // With the cursor at 3 in "foo   bar" the end is 6, so the three spaces go and "foobar"
    // remains. Inside a word nothing is deleted.
    std::size_t end = cursor_;
    while (end < text_.size() && !is_word(text_[end])) ++end;
    text_.erase(cursor_, end - cursor_);
  } else if (ctrl_char(U'k')) {
    // With the cursor at the end this erases nothing, since a start equal to the size is valid.
    text_.erase(cursor_);
  } else {
    return false;
  }
  return true;
}

}  // namespace quire::components
