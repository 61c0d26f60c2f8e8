#pragma once
// The keys of the keyboard, and the decoder that turns the bytes a terminal sends into
// them: libtermkey for the key sequences, with control strings, CSI reports and Ctrl+C
// taken out before it sees them.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quire::kit::term {

enum class KeyCode {
  Char,
  Enter,
  Esc,
  Backspace,
  Tab,
  BackTab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  Function,
  Unknown
};

// Alt and Meta are told apart as libtermkey reports them: a key sent with an ESC prefix
// (what terminals send for Alt or Option, "ESC b") comes as TERMKEY_KEYMOD_ALT (bit 2);
// Meta exists only in the CSI forms with a modifier parameter, where xterm's encoding
// gives it the value 8 ("CSI 1;9D" is Meta+Left, "CSI 98;9u" and "CSI 27;9;98~" are
// Meta+b), and libtermkey passes that bit on unnamed as bit 8 of its modifiers.
struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  bool none() const { return !shift && !ctrl && !alt && !meta; }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct Key {
  KeyCode code = KeyCode::Unknown;
  char32_t ch = 0;   // for KeyCode::Char
  int function = 0;  // for KeyCode::Function (F1 = 1)
  Modifiers mods;

  static Key character(char32_t c, Modifiers m = {}) { return Key{KeyCode::Char, c, 0, m}; }
  static Key named(KeyCode k, Modifiers m = {}) { return Key{k, 0, 0, m}; }
  // No Ctrl, Alt or Meta (Shift may be there: it is how an upper-case letter came).
  bool unmodified() const { return !mods.ctrl && !mods.alt && !mods.meta; }
  // A character key equal to `c` (exactly, case included) without Ctrl, Alt or Meta.
  bool is(char32_t c) const { return code == KeyCode::Char && ch == c && unmodified(); }
  // A character key equal to `c` in either case (`c` given in lower case) without
  // Ctrl, Alt or Meta.
  bool is_either_case(char32_t c) const;
  // Lower-case c with Control as the only modifier.
  bool is_ctrl_c() const {
    return code == KeyCode::Char && ch == U'c' && mods.ctrl && !mods.alt && !mods.shift &&
           !mods.meta;
  }
  // The key's character as UTF-8 (empty for named keys).
  std::string text() const;
  friend bool operator==(const Key&, const Key&) = default;
};

// Splits the input into what libtermkey decodes and what it must never see:
// - control strings, OSC, DCS, APC, PM and SOS (ESC followed by ], P, _, ^ or X, or
//   their 8-bit introducers; ended by BEL or ESC \), which a terminal or a paste can
//   send: each is dropped whole;
// - CSI sequences with private markers or intermediate bytes ("CSI ? 1;2 R", "CSI < 0;1;1M",
//   "CSI $ A"): no key report has them, and libtermkey 0.22 crashes on some ("CSI $ A")
//   and misreads others, so they are dropped whole.
// A Ctrl+C byte ends whatever came before it and is always plain Ctrl+C.
//
// Bytes come in pieces as reads return them; a sequence cut between two pieces is kept
// until its rest comes. When nothing comes for timeout_ms(), the caller calls time_out(),
// which takes what is there as complete: a lone ESC is the Esc key.
class InputDecoder {
 public:
  // How long the start of an escape sequence waits for its rest before it counts as what
  // it is so far (a lone ESC as Esc). A terminal writes each key's sequence at once, and a
  // paste reaches the pty as one stream whose pieces (a read's 4 KB, a network packet)
  // follow each other within a millisecond or two; a person takes far longer between two
  // keys. This wait is what a lone Esc costs before it acts.
  static constexpr int kEscapeWaitMs = 25;
  // How long an unfinished control string may wait for its next bytes before it is
  // dropped, so that one that never ends does not swallow the keys typed after it.
  static constexpr int kStringWaitMs = 500;

  // For the terminal type `term` (libtermkey reads its key names from terminfo); empty
  // takes TERM, or xterm without one. Null when libtermkey cannot start.
  static std::unique_ptr<InputDecoder> create(std::string_view term = {});
  ~InputDecoder();
  InputDecoder(const InputDecoder&) = delete;
  InputDecoder& operator=(const InputDecoder&) = delete;

  // Decodes the next piece of input, appending every key it completes to `keys`.
  void feed(std::string_view bytes, std::vector<Key>& keys);
  // The wait for the rest of a sequence or string ran out: what is there is complete
  // (a lone ESC is Esc, "ESC [" is Alt+[), and an unfinished string is dropped.
  void time_out(std::vector<Key>& keys);
  // How long to wait for more input before time_out(), in milliseconds; -1 when nothing
  // is unfinished.
  int timeout_ms() const;

 private:
  struct State;
  explicit InputDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quire::kit::term
