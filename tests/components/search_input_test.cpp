/*
 * Tests a single-line text field that has to be switched into editing with s before it takes text.
 * Key presses change the text and cursor, a change may run the validator, and Enter or Esc decide
 * whether editing ends and whether the text is cleared. While editing, the shared focus reports
 * text input, and the tests use this to see which mode the field is in. The rest concerns drawing:
 * the cursor cell, scrolling by display columns, and a border that reflects the validation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/search_input.h"
#include "kit/ui/test_driver.h"
#include "text/utf8.h"
#include "theme/theme.h"

namespace quire::components {
namespace {

using kit::draw::Color;
using kit::draw::Modifier;
using kit::draw::Named;
using kit::term::Modifiers;
using kit::ui::Key;
using kit::ui::KeyCode;
using kit::ui::TestDriver;

// Three rows are the two borders and one row of text, so the tests read the text at row 1 and the
// title at row 0. ctx is built from the members above it and must stay last.
struct Fixture {
  explicit Fixture(int w = 30, int h = 3) : driver(w, h) {}
  TestDriver driver;
  theme::ThemeConfig theme = theme::ThemeConfig::default_theme();
  kit::ui::Focus focus;
  Context ctx{driver.loop(), theme, focus};
};

// The flags are Shift, Ctrl, Alt and Meta in that order. Alt and Meta are kept apart because the
// field reacts to them differently.
const Modifiers kCtrl{false, true, false, false};
const Modifiers kAlt{false, false, true, false};
const Modifiers kMeta{false, false, false, true};

// "C-x", "M-x", "A-x" chords, named keys, or the characters of a word typed in turn.
std::vector<Key> keys_of(const std::string& token) {
  static const std::vector<std::pair<std::string, KeyCode>> named = {
      {"Left", KeyCode::Left}, {"Right", KeyCode::Right},  {"Home", KeyCode::Home},
      {"End", KeyCode::End},   {"BS", KeyCode::Backspace}, {"Del", KeyCode::Delete},
      {"Tab", KeyCode::Tab},   {"Up", KeyCode::Up},        {"Down", KeyCode::Down},
  };
  // The part after the prefix is looked up as a named key first, so "C-Left" is Ctrl with the
  // arrow. Otherwise its first character counts, so "C-b" is Ctrl with b.
  auto chord = [&](Modifiers m, const std::string& rest) {
    for (const auto& [name, code] : named)
      if (name == rest) return Key::named(code, m);
    return Key::character(static_cast<char32_t>(rest[0]), m);
  };
  // Needs at least one character after the dash. A token with another letter before the dash falls
  // through and is typed as text.
  if (token.size() > 2 && token[1] == '-') {
    const std::string rest = token.substr(2);
    if (token[0] == 'C') return {chord(kCtrl, rest)};
    if (token[0] == 'M') return {chord(kMeta, rest)};
    if (token[0] == 'A') return {chord(kAlt, rest)};
  }
  // Names take precedence over typing, so a word such as "Home" or "End" cannot be typed as a
  // single token.
  for (const auto& [name, code] : named)
    if (name == token) return {Key::named(code)};
  std::vector<Key> out;
  // The loop has no increment of its own: decoding moves pos past the character it has read. One
  // key is produced per code point, not per byte.
  for (std::size_t pos = 0; pos < token.size();)
    out.push_back(Key::character(text::decode_utf8_step(token, pos)));
  return out;
}

TEST(SearchInput, TheCursorStandsWhereTheDrawingPutsTheText) {
  // Characters the cell buffer draws as U+FFFD (an unassigned code point, a control) take
  // the column it takes, wide ones two: the cursor cell follows the last one drawn.
  struct Case {
    std::string value;
    int cursor_x;  // inner x of the cursor cell
  };
  // The leading 1 is the left border. In the first case a, U+FFFD and b take one column each,
  // which puts the cursor at 1 + 3; in the third, the wide character takes two and U+FFFD one. The
  // literal with \x01 is split because b is a hexadecimal digit and would otherwise be read as
  // part of the escape.
  const std::vector<Case> cases = {{"a\u0378b", 1 + 3},
                                   {"a\x01"
                                    "b",
                                    1 + 3},
                                   {"\u4E2D\u0378", 1 + 3},
                                   {"ab", 1 + 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Fixture f(20, 3);
    SearchInput input(f.ctx, {.value = c.value});
    f.driver.mount(input);
    f.driver.press('s');
    const auto& buf = f.driver.buffer();
    int cursor = -1;
    // The cursor has no symbol of its own and is recognised by its dark grey background. If no
    // cell has it, -1 remains and the comparison fails.
    for (int x = 0; x < buf.area().width; ++x)
      if (buf.at(x, 1).bg == Color(Named::DarkGray)) cursor = x;
    EXPECT_EQ(cursor, c.cursor_x) << f.driver.screen();
    EXPECT_EQ(f.driver.screen().find("\u0378"), std::string::npos) << "drawn as U+FFFD";
  }
}

// Each case starts with the cursor at the end of the given value, which is where s puts it. The
// cursor counts characters, not bytes or columns, so it is 2 after "你好".
TEST(SearchInput, EditingKeys) {
  struct Case {
    std::string value;
    std::vector<std::string> keys;
    std::string text;
    std::size_t cursor;
  };
  // C-u clears the whole text even from the middle, while C-k cuts from the cursor to the end.
  // C-w, M-d, A-BS and M-BS all delete backwards to the start of a word, so "foo bar" becomes "foo
  // ". C-Del deletes forward over what is not a word: in "foo  ,bar" from position 3 it removes
  // two blanks and the comma, giving "foobar", and does nothing when a word character follows.
  const std::vector<Case> cases = {
      {"", {"abc"}, "abc", 3},
      {"", {"A", "B"}, "AB", 2},  // Shift letters arrive upper case
      {"", {"你好"}, "你好", 2},
      {"abc", {"Left", "X"}, "abXc", 3},
      {"abc", {"C-b", "C-b", "C-f"}, "abc", 2},
      {"abc", {"Left", "Left", "Left", "Left"}, "abc", 0},  // not below 0
      {"abc", {"Right"}, "abc", 3},                         // not past the end
      {"abc", {"BS"}, "ab", 2},
      {"abc", {"C-h"}, "ab", 2},
      {"abc", {"Home", "BS"}, "abc", 0},
      {"abc", {"Home", "Del"}, "bc", 0},
      {"abc", {"Del"}, "abc", 3},
      {"abc", {"Home", "End"}, "abc", 3},
      {"abc", {"C-a", "x"}, "xabc", 1},
      {"abc", {"C-a", "C-e", "x"}, "abcx", 4},
      {"foo bar", {"C-u"}, "", 0},
      {"foo bar", {"Left", "C-u"}, "", 0},
      {"foo bar", {"C-Left", "C-k"}, "foo ", 4},
      {"foo bar baz", {"Home", "C-k"}, "", 0},
      // Words: from inside a word to its start; from a word's start to the previous one.
      {"foo bar", {"Left", "C-Left"}, "foo bar", 4},
      {"foo bar", {"C-Left", "C-Left"}, "foo bar", 0},
      {"foo, bar", {"Home", "Right", "Right", "Right", "Right", "Right", "C-Left"}, "foo, bar", 0},
      {"foo bar", {"M-b"}, "foo bar", 4},
      {"foo bar", {"Home", "C-Right"}, "foo bar", 4},
      {"foo bar", {"Home", "Right", "M-f"}, "foo bar", 4},
      {"foo bar", {"Home", "C-Right", "C-Right"}, "foo bar", 7},  // no next word: the end
      {"中文 段落", {"Home", "C-Right"}, "中文 段落", 3},         // CJK letters are word characters
      {"abc 123", {"C-Left"}, "abc 123", 4},                      // digits too
      {"foo bar", {"C-w"}, "foo ", 4},
      {"foo bar  ", {"C-w"}, "foo ", 4},  // over the blanks first
      {"foo bar", {"M-d"}, "foo ", 4},
      {"foo bar", {"A-BS"}, "foo ", 4},
      {"foo bar", {"M-BS"}, "foo ", 4},
      {"foo bar", {"Left", "C-w"}, "foo r", 4},
      {"foo  ,bar", {"Home", "Right", "Right", "Right", "C-Del"}, "foobar", 3},
      {"foo bar", {"Home", "C-Del"}, "foo bar", 0},  // at a word character: nothing
      // Alt is not Meta: Alt+b, Alt+d, Alt+f do nothing and type nothing.
      {"foo bar", {"A-b", "A-d", "A-f"}, "foo bar", 7},
      {"abc", {"C-x", "Tab", "Up", "Down"}, "abc", 3},
  };
  for (const auto& c : cases) {
    Fixture f;
    SearchInput input(f.ctx, {.value = c.value});
    f.driver.mount(input);
    f.driver.press('s');
    // Without this check a failure to start editing would show up as a confusing mismatch of the
    // text further down.
    ASSERT_TRUE(f.focus.text_input());
    // Collects the tokens pressed so far for the failure message, since several cases share the
    // same starting value.
    std::string trace;
    for (const auto& token : c.keys) {
      trace += token + " ";
      for (const Key& k : keys_of(token)) f.driver.press(k);
    }
    EXPECT_EQ(input.text_utf8(), c.text) << "'" << c.value << "' + " << trace;
    EXPECT_EQ(input.cursor(), c.cursor) << "'" << c.value << "' + " << trace;
  }
}

TEST(SearchInput, SStartsEditingOtherKeysAreIgnoredUntilThen) {
  Fixture f;
  int validated = 0;
  SearchInput input(f.ctx, {.value = "x", .validate = [&](const std::string&) {
                              ++validated;
                              return std::pair{ValidationStatus::Valid, std::string("ok")};
                            }});
  f.driver.mount(input);
  // The capital S and Alt with s are in the list as well: only the plain lower-case letter starts
  // editing. A false result leaves these keys to other handlers.
  for (const Key& k : {Key::character('a'), Key::character('S'), Key::named(KeyCode::Enter),
                       Key::named(KeyCode::Backspace), Key::character('s', kAlt)}) {
    EXPECT_FALSE(input.on_key(k));
  }
  EXPECT_EQ(input.text_utf8(), "x");
  EXPECT_FALSE(f.focus.text_input());
  EXPECT_EQ(validated, 0);
  EXPECT_TRUE(input.on_key(Key::character('s')));
  EXPECT_TRUE(f.focus.text_input());  // the global keys are off now
  EXPECT_TRUE(input.on_key(Key::character('q')));
  EXPECT_EQ(input.text_utf8(), "xq");
  // Mounting and the ignored keys ran no validation; the single call falls in the steps since
  // editing began.
  EXPECT_EQ(validated, 1);
  // Not enabled: no key reaches it, not even while editing.
  input.props().enabled = false;
  // Switching enabled off takes effect at once, with no redraw in between, although the field was
  // still in editing mode.
  EXPECT_FALSE(input.on_key(Key::character('z')));
  EXPECT_EQ(input.text_utf8(), "xq");
}

TEST(SearchInput, EscapeWithAndWithoutClearing) {
  for (bool clear : {true, false}) {
    Fixture f;
    int cleared = 0;
    // The validator accepts texts longer than one character, so "abc" ends up Valid and an empty
    // text would be Invalid. This makes it visible below whether clearing resets the state or
    // validates again.
    SearchInput input(f.ctx, {.validate =
                                  [](const std::string& t) {
                                    return std::pair{t.size() > 1 ? ValidationStatus::Valid
                                                                  : ValidationStatus::Invalid,
                                                     std::string("msg")};
                                  },
                              .on_clear = [&] { ++cleared; },
                              .clear_on_escape = clear});
    f.driver.mount(input);
    f.driver.press('s');
    for (char c : std::string("abc")) f.driver.press(static_cast<char32_t>(c));
    f.driver.press(KeyCode::Esc);
    EXPECT_FALSE(f.focus.text_input());
    if (clear) {
      EXPECT_EQ(input.text_utf8(), "");
      EXPECT_EQ(input.cursor(), 0u);
      // The validator would call the empty text Invalid, so clearing must leave the state
      // unchecked and the message empty.
      EXPECT_EQ(input.status(), ValidationStatus::Unchecked);
      EXPECT_EQ(input.message(), "");
      EXPECT_EQ(cleared, 1);
    } else {
      EXPECT_EQ(input.text_utf8(), "abc");
      EXPECT_EQ(input.status(), ValidationStatus::Valid);
      EXPECT_EQ(cleared, 0);
      // s again shows the old text and message at once.
      f.driver.press('s');
      // No key has been typed since editing resumed, so the title can only come from the message
      // kept over Esc.
      EXPECT_TRUE(f.driver.shows("┌msg")) << f.driver.screen();
      EXPECT_TRUE(f.driver.shows("abc"));
    }
  }
}

TEST(SearchInput, EnterRefusedKeepsEditingAcceptedEndsIt) {
  Fixture f;
  std::vector<std::string> submitted;
  int cleared = 0;
  bool accept = false;
  SearchInput input(f.ctx, {.on_submit =
                                [&](const std::string& t) {
                                  submitted.push_back(t);
                                  // Read through a reference at each call, so the same field
                                  // refuses the first Enter and accepts the second.
                                  return accept;
                                },
                            .on_clear = [&] { ++cleared; },
                            .clear_on_submit = true});
  f.driver.mount(input);
  f.driver.press('s');
  f.driver.press('h');
  f.driver.press('i');
  f.driver.press(KeyCode::Enter);
  EXPECT_TRUE(f.focus.text_input());
  // A refused submit leaves the text in place for correction and does not call on_clear, which is
  // counted once in the whole test.
  EXPECT_EQ(input.text_utf8(), "hi");
  accept = true;
  f.driver.press(KeyCode::Enter);
  EXPECT_FALSE(f.focus.text_input());
  EXPECT_EQ(input.text_utf8(), "");  // clear_on_submit
  EXPECT_EQ(cleared, 1);
  // The second entry shows that the text reaches on_submit before clear_on_submit empties it.
  EXPECT_EQ(submitted, (std::vector<std::string>{"hi", "hi"}));

  // Without on_submit, Enter keeps editing.
  Fixture g;
  SearchInput plain(g.ctx, {});
  g.driver.mount(plain);
  g.driver.press('s');
  g.driver.press(KeyCode::Enter);
  EXPECT_TRUE(g.focus.text_input());
}

TEST(SearchInput, APageChangingValueWhileEditingReplacesTheText) {
  Fixture f;
  SearchInput input(f.ctx, {.value = "/home"});
  f.driver.mount(input);
  f.driver.press('s');
  f.driver.press(KeyCode::Home);
  f.driver.press('x');
  EXPECT_EQ(input.text_utf8(), "x/home");
  // A redraw with an unchanged value must not overwrite typed text. The field therefore has to
  // notice a change of the value itself, not a difference between the value and what has been
  // typed.
  f.driver.settle();  // the same value again: the typed text stays
  EXPECT_EQ(input.text_utf8(), "x/home");
  input.props().value = "/srv/novels";
  f.driver.settle();
  EXPECT_EQ(input.text_utf8(), "/srv/novels");
  // The cursor moves to the end of the new text, 4 + 7 = 11 characters, instead of staying at 1
  // where typing had left it.
  EXPECT_EQ(input.cursor(), 11u);
  EXPECT_TRUE(f.focus.text_input());
}

TEST(SearchInput, LongChineseTextScrollsByWholeCharactersAndKeepsTheCursorInside) {
  Fixture f(12, 3);  // ten columns inside
  SearchInput input(f.ctx, {});
  f.driver.mount(input);
  f.driver.press('s');
  const std::u32string typed = U"一二三四五六七八";
  for (std::size_t n = 1; n <= typed.size(); ++n) {
    f.driver.press(typed[n - 1]);
    // Each character is two columns wide, so the cursor stands 2 * n columns into the text. The
    // last inner column is 9, counted from zero; anything beyond it has to be scrolled away in
    // steps of two.
    const int cursor_col = static_cast<int>(2 * n);
    // Scrolled by whole characters (even columns), just enough for the cursor cell.
    const int want = cursor_col > 9 ? ((cursor_col - 9 + 1) / 2) * 2 : 0;
    // For n = 4 the cursor is at column 8 and nothing scrolls. For n = 5 it is at 10, and (10 - 9
    // + 1) / 2 * 2 = 2 columns go. For n = 8 it is at 16 and 8 columns go.
    EXPECT_EQ(input.scroll(), want) << n;
    const std::string row = f.driver.lines()[1];
    // Two columns per character, so half the scrolled columns is the number of characters hidden
    // on the left.
    std::size_t first = static_cast<std::size_t>(want / 2);
    std::string expect = "│";
    for (std::size_t i = first; i < n; ++i) text::append_utf8(expect, typed[i]);
    EXPECT_EQ(row.substr(0, expect.size()), expect) << row;
    // The cursor cell: dark grey, inside the box.
    int dark = -1;
    for (int x = 0; x < 12; ++x)
      if (f.driver.buffer().at(x, 1).bg == Color(Named::DarkGray)) dark = x;
    // Columns 1 to 10 lie between the borders; a cursor that was not found stays at -1 and fails
    // here.
    EXPECT_GE(dark, 1) << n;
    EXPECT_LE(dark, 10) << n;
    EXPECT_EQ(dark, 1 + cursor_col - want) << n;
  }
  // Home brings the start back into view.
  f.driver.press(KeyCode::Home);
  EXPECT_EQ(input.scroll(), 0);
  // Five wide characters fill the ten inner columns exactly, so nothing of the sixth shows.
  EXPECT_TRUE(f.driver.lines()[1].starts_with("│一二三四五"));
}

TEST(SearchInput, BorderTitleAndPlaceholderFollowTheValidation) {
  Fixture f(30, 3);
  // Just the exact word "red" is valid, and it comes with an empty message, so a valid state
  // without a title can be tested too.
  SearchInput input(f.ctx, {.placeholder = "输入颜色", .validate = [](const std::string& t) {
                              if (t == "red")
                                return std::pair{ValidationStatus::Valid, std::string()};
                              return std::pair{ValidationStatus::Invalid,
                                               std::string("Failed to parse Colors")};
                            }});
  f.driver.mount(input);
  // Taken once and read after each key press, which relies on the driver keeping the same buffer
  // object from frame to frame.
  auto& buf = f.driver.buffer();
  EXPECT_TRUE(f.driver.lines()[1].starts_with("│输入颜色"));
  EXPECT_EQ(buf.at(1, 1).fg, Color(Named::DarkGray));  // the placeholder style
  EXPECT_TRUE(buf.at(0, 0).modifier.contains(Modifier::DIM));
  EXPECT_EQ(buf.at(0, 0).fg, Color::reset());
  f.driver.press('s');
  EXPECT_TRUE(f.driver.lines()[1].starts_with("│输入颜色"));  // placeholder while editing too
  f.driver.press('x');
  // The message takes 22 of the 28 columns between the corners, which leaves six dashes.
  EXPECT_EQ(f.driver.lines()[0], "┌Failed to parse Colors──────┐");
  EXPECT_EQ(buf.at(0, 0).fg, Color(Named::LightRed));  // error_border
  EXPECT_EQ(buf.at(1, 0).fg, Color(Named::LightRed));  // error_border_info
  EXPECT_FALSE(buf.at(1, 0).modifier.contains(Modifier::DIM));
  // The x has to go first, or the text would become "xred" and stay invalid. On the way, "r" and
  // "re" are invalid as well, so the error title must vanish with the last letter.
  f.driver.press(KeyCode::Backspace);
  for (char c : std::string("red")) f.driver.press(static_cast<char32_t>(c));
  EXPECT_EQ(f.driver.lines()[0], "┌────────────────────────────┐");  // Valid, empty message
  EXPECT_EQ(buf.at(0, 0).fg, Color(Named::LightGreen));
  f.driver.press(KeyCode::Esc);  // not editing: the basic border, no title
  // Leaving the editing mode has to take the green away, whatever the validator last said.
  EXPECT_NE(buf.at(0, 0).fg, Color(Named::LightGreen));
}

}  // namespace
}  // namespace quire::components
