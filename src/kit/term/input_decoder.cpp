#include "kit/term/input_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <termkey.h>

#include "text/utf8.h"

namespace quire::kit::term {

bool Key::is_either_case(char32_t c) const {
  if (code != KeyCode::Char || !unmodified()) return false;
  char32_t lower = (ch >= U'A' && ch <= U'Z') ? ch - U'A' + U'a' : ch;
  return lower == c;
}

std::string Key::text() const {
  if (code != KeyCode::Char) return {};
  std::string s;
  text::append_utf8(s, ch);
  return s;
}

namespace {

// The Meta bit of the CSI modifier parameter, which libtermkey has no name for.
constexpr int kKeymodMeta = 1 << 3;

std::optional<Key> convert(const TermKeyKey& k) {
  Modifiers m;
  m.shift = k.modifiers & TERMKEY_KEYMOD_SHIFT;
  m.ctrl = k.modifiers & TERMKEY_KEYMOD_CTRL;
  m.alt = k.modifiers & TERMKEY_KEYMOD_ALT;
  m.meta = k.modifiers & kKeymodMeta;
  switch (k.type) {
    case TERMKEY_TYPE_UNICODE: {
      char32_t c = static_cast<char32_t>(k.code.codepoint);
      if (c == U' ' && m.none()) return Key::character(c);
      // A letter with Ctrl is matched in lower case. Without Ctrl a shifted letter is its
      // upper-case form, as the plain byte "J" gives it, never a lower-case one with Shift.
      if (m.ctrl && c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
      if (!m.ctrl && m.shift && c >= U'a' && c <= U'z') {
        c = c - U'a' + U'A';
        m.shift = false;
      }
      return Key::character(c, m);
    }
    case TERMKEY_TYPE_FUNCTION: {
      Key key = Key::named(KeyCode::Function, m);
      key.function = k.code.number;
      return key;
    }
    case TERMKEY_TYPE_KEYSYM:
      switch (k.code.sym) {
        case TERMKEY_SYM_ENTER:
          return Key::named(KeyCode::Enter, m);
        case TERMKEY_SYM_ESCAPE:
          return Key::named(KeyCode::Esc, m);
        case TERMKEY_SYM_BACKSPACE:
        case TERMKEY_SYM_DEL:
          return Key::named(KeyCode::Backspace, m);
        case TERMKEY_SYM_TAB:
          if (m.shift) return Key::named(KeyCode::BackTab, {});
          return Key::named(KeyCode::Tab, m);
        case TERMKEY_SYM_SPACE:
          return Key::character(U' ', m);
        case TERMKEY_SYM_UP:
          return Key::named(KeyCode::Up, m);
        case TERMKEY_SYM_DOWN:
          return Key::named(KeyCode::Down, m);
        case TERMKEY_SYM_LEFT:
          return Key::named(KeyCode::Left, m);
        case TERMKEY_SYM_RIGHT:
          return Key::named(KeyCode::Right, m);
        case TERMKEY_SYM_HOME:
        case TERMKEY_SYM_BEGIN:
          return Key::named(KeyCode::Home, m);
        case TERMKEY_SYM_END:
          return Key::named(KeyCode::End, m);
        case TERMKEY_SYM_PAGEUP:
          return Key::named(KeyCode::PageUp, m);
        case TERMKEY_SYM_PAGEDOWN:
          return Key::named(KeyCode::PageDown, m);
        case TERMKEY_SYM_INSERT:
          return Key::named(KeyCode::Insert, m);
        case TERMKEY_SYM_DELETE:
          return Key::named(KeyCode::Delete, m);
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;  // mouse reports, cursor positions and the like
  }
}

class Decoder {
 public:
  explicit Decoder(TermKey* tk) : tk_(tk) {}
  ~Decoder() { termkey_destroy(tk_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Where the keys of the current call go.
  void deliver_to(std::vector<Key>* keys) { keys_ = keys; }

  void feed(std::string_view bytes) {
    for (char c : bytes) step(static_cast<unsigned char>(c));
    pass_to_termkey();
    drain();
  }

  void time_out() {
    if (state_ == State::Esc || (state_ == State::Csi && !csi_dropped_)) settle();
    if (state_ == State::Esc) pass_.push_back('\x1b');
    if (state_ == State::Csi && !csi_dropped_) pass_ += csi_;
    reset();
    pass_to_termkey();
    drain();
    flush(true);
  }

  int timeout() const {
    if (state_ == State::String || state_ == State::StringEsc) return InputDecoder::kStringWaitMs;
    if (state_ != State::Normal || termkey_again_) return termkey_get_waittime(tk_);
    return -1;
  }

 private:
  enum class State { Normal, Esc, Csi, String, StringEsc };

  // The longest number a CSI parameter may have. No key report needs more (the largest
  // code point has 7 digits), and libtermkey 0.22 overflows on longer ones: a negative
  // key code that it then looks up in a table (a crash, found by fuzzing).
  static constexpr int kMaxDigits = 7;

  static bool string_introducer(unsigned char b) {
    return b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X';
  }

  void step(unsigned char b) {
    if (b == 0x03) {  // Ctrl+C, whatever is unfinished
      cut();
      keys_->push_back(Key::character(U'c', Modifiers{false, true, false, false}));
      return;
    }
    switch (state_) {
      case State::Normal:
        normal(b);
        return;
      case State::Esc:
        if (string_introducer(b)) {
          cut();
          state_ = State::String;
        } else if (b == '[') {
          start_csi("\x1b[");
        } else if (b == 0x1b) {
          // ESC ESC: the first one stands alone, an Esc of its own (libtermkey 0.22 reads
          // outside its buffer on runs of ESC).
          settle();
          keys_->push_back(Key::named(KeyCode::Esc));
        } else {
          settle();
          pass_.push_back('\x1b');
          state_ = State::Normal;
          normal(b);
        }
        return;
      case State::Csi:
        if (b >= 0x30 && b <= 0x3b) {  // digits, ':' and ';'
          csi_.push_back(static_cast<char>(b));
          csi_digits_ = b <= '9' ? csi_digits_ + 1 : 0;
          if (csi_digits_ > kMaxDigits) csi_dropped_ = true;
        } else if (b >= 0x20 && b <= 0x3f) {  // private markers and intermediates
          csi_.push_back(static_cast<char>(b));
          csi_dropped_ = true;
        } else if (b >= 0x40 && b <= 0x7e) {
          csi_.push_back(static_cast<char>(b));
          if (!csi_dropped_ && ((b != 'u' && b != '~') || key_code_given(b))) {
            // Decoded alone: libtermkey reads some sequences on into the next one
            // ("CSI < n" takes a following "ESC [" for a mouse report).
            settle();
            pass_ = csi_;
            pass_to_termkey();
            drain();
          } else {
            // Dropped. What waits before it is complete: a lone ESC before it ("ESC ESC
            // CSI < ...") is Esc, and is not left to run on into the bytes after it
            // ("[$A" after it made "ESC [ $ A" for libtermkey, a crash).
            pass_to_termkey();
            drain();
            flush(true);
          }
          csi_.clear();
          state_ = State::Normal;
        } else {
          // Broken off by something no CSI holds: dropped, and that byte starts anew.
          cut();
          normal(b);
        }
        return;
      case State::String:
        if (b == 0x07 || b == 0x18 || b == 0x1a) {  // BEL ends it; CAN and SUB cancel it
          state_ = State::Normal;
        } else if (b == 0x1b) {
          state_ = State::StringEsc;
        }
        return;
      case State::StringEsc:
        if (b == '\\') {  // ST
          state_ = State::Normal;
          return;
        }
        // Any other escape cancels the string and starts a sequence of its own.
        state_ = State::Esc;
        step(b);
        return;
    }
  }

  void normal(unsigned char b) {
    // C1 introducers count only where a character starts, never inside a UTF-8 one.
    const bool lead = utf8_remaining_ == 0;
    if (b >= 0x80 && b <= 0xbf) {
      if (utf8_remaining_ > 0) --utf8_remaining_;
    } else {
      utf8_remaining_ = b >= 0xc2 && b <= 0xdf   ? 1
                        : b >= 0xe0 && b <= 0xef ? 2
                        : b >= 0xf0 && b <= 0xf4 ? 3
                                                 : 0;
    }
    if (b == 0x1b) {
      state_ = State::Esc;
    } else if (lead && b == 0x9b) {
      start_csi("\x9b");
    } else if (lead && (b == 0x9d || b == 0x90 || b == 0x9f || b == 0x9e || b == 0x98)) {
      cut();
      state_ = State::String;
    } else {
      pass_.push_back(static_cast<char>(b));
    }
  }

  // "CSI n u" and "CSI n ~" (ended by `final`) name the key by their first parameter,
  // and "CSI 27 ; m ; n ~" by its third. libtermkey 0.22 reads them whether they are there
  // or not, a value it never set when they are not: such sequences are dropped.
  bool key_code_given(unsigned char final) const {
    const std::size_t intro = csi_[0] == '\x1b' ? 2 : 1;
    const std::string_view params = std::string_view(csi_).substr(intro, csi_.size() - intro - 1);
    std::vector<std::string_view> p;
    for (std::size_t at = 0;;) {
      const std::size_t semi = params.find(';', at);
      p.push_back(params.substr(at, semi == std::string_view::npos ? semi : semi - at));
      if (semi == std::string_view::npos) break;
      at = semi + 1;
    }
    auto number = [](std::string_view v) {
      return !v.empty() &&
             std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!number(p[0])) return false;
    if (final == '~' && p[0] == "27") return p.size() >= 3 && number(p[2]);
    return true;
  }

  void start_csi(std::string_view intro) {
    csi_.assign(intro);
    csi_dropped_ = false;
    csi_digits_ = 0;
    state_ = State::Csi;
  }

  void reset() {
    state_ = State::Normal;
    csi_.clear();
    utf8_remaining_ = 0;
  }

  // Before an escape goes in, what libtermkey holds is made complete: the keys before it
  // come out, and what waits for more (half a character, "ESC O") is taken as it is, so
  // that it never runs on into the escape.
  void settle() {
    pass_to_termkey();
    drain();
    if (termkey_again_) flush(true);
  }

  // libtermkey takes as much as its buffer holds (256 bytes): the rest goes in once the
  // keys decoded so far have been taken out.
  void pass_to_termkey() {
    std::string_view rest = pass_;
    while (!rest.empty()) {
      std::size_t n = termkey_push_bytes(tk_, rest.data(), rest.size());
      if (n == static_cast<std::size_t>(-1)) n = 0;  // its buffer is full
      rest.remove_prefix(std::min(n, rest.size()));
      if (rest.empty()) break;
      drain();
      if (n == 0 && !termkey_again_) flush(true);  // full, and nothing came out
    }
    pass_.clear();
  }

  // Delivers every complete key libtermkey has.
  void drain() {
    TermKeyKey key;
    TermKeyResult res;
    while ((res = termkey_getkey(tk_, &key)) == TERMKEY_RES_KEY) deliver(key);
    termkey_again_ = res == TERMKEY_RES_AGAIN;
  }

  // Empties libtermkey of what waits for more bytes, as keys or (`deliver` false) not.
  void flush(bool deliver_keys) {
    TermKeyKey key;
    while (termkey_getkey_force(tk_, &key) == TERMKEY_RES_KEY) {
      if (deliver_keys) deliver(key);
    }
    termkey_again_ = false;
  }

  // A string, a broken sequence or Ctrl+C cuts in: the keys before it arrive, and a
  // sequence it broke off is dropped, never turned into keys.
  void cut() {
    reset();
    pass_to_termkey();
    drain();
    flush(false);
  }

  void deliver(const TermKeyKey& key) {
    if (auto k = convert(key)) keys_->push_back(*k);
  }

  TermKey* tk_;
  std::vector<Key>* keys_ = nullptr;
  State state_ = State::Normal;
  std::string pass_;  // bytes for libtermkey
  std::string csi_;   // the CSI sequence being read
  // A private marker, an intermediate byte or too long a number seen: the CSI is dropped.
  bool csi_dropped_ = false;
  int csi_digits_ = 0;      // digits of the CSI's current parameter so far
  int utf8_remaining_ = 0;  // continuation bytes still due in the current character
  bool termkey_again_ = false;
};

}  // namespace

struct InputDecoder::State {
  explicit State(TermKey* tk) : decoder(tk) {}
  Decoder decoder;
};

std::unique_ptr<InputDecoder> InputDecoder::create(std::string_view term) {
  std::string name(term);
  if (name.empty()) {
    const char* env = std::getenv("TERM");
    name = env && *env ? env : "xterm";
  }
  TermKey* tk = termkey_new_abstract(
      name.c_str(), TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_NOSTART);
  if (!tk) return nullptr;
  termkey_set_waittime(tk, kEscapeWaitMs);
  termkey_start(tk);
  return std::unique_ptr<InputDecoder>(new InputDecoder(std::make_unique<State>(tk)));
}

InputDecoder::InputDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
InputDecoder::~InputDecoder() = default;

void InputDecoder::feed(std::string_view bytes, std::vector<Key>& keys) {
  state_->decoder.deliver_to(&keys);
  state_->decoder.feed(bytes);
  state_->decoder.deliver_to(nullptr);
}

void InputDecoder::time_out(std::vector<Key>& keys) {
  state_->decoder.deliver_to(&keys);
  state_->decoder.time_out();
  state_->decoder.deliver_to(nullptr);
}

int InputDecoder::timeout_ms() const {
  return state_->decoder.timeout();
}

}  // namespace quire::kit::term
