#include "kit/term/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <termkey.h>

namespace quire::kit::term {
namespace {

constexpr std::string_view kEnterAlt = "\x1b[?1049h";
constexpr std::string_view kLeaveAlt = "\x1b[?1049l";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// State the signal-safe restore needs; set while a Terminal is active.
std::atomic<bool> g_active{false};
int g_in_fd = -1;
int g_out_fd = -1;
termios g_saved_termios{};
int g_saved_stderr = -1;  // the real error stream while ours is held back
int g_held_stderr = -1;   // memory file collecting what was written meanwhile
int g_winch_pipe[2] = {-1, -1};
// Signal handlers ask the event source for what only the interface can do: 'e' to end,
// 'z' to suspend (a SIGTSTP sent from outside, handled as Ctrl+Z is).
int g_request_pipe[2] = {-1, -1};
bool g_tstp_caught = false;  // SIGTSTP goes to on_tstp while a Terminal is active
struct sigaction g_tstp_previous{};

std::string errno_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Puts the error stream back and copies out what was held (signal-safe).
void release_stderr() noexcept {
  if (g_saved_stderr < 0) return;
  ::dup2(g_saved_stderr, STDERR_FILENO);
  if (g_held_stderr >= 0) {
    char buf[4096];
    off_t off = 0;
    for (;;) {
      ssize_t n = ::pread(g_held_stderr, buf, sizeof buf, off);
      if (n <= 0) break;
      write_all(STDERR_FILENO, buf, static_cast<std::size_t>(n));
      off += n;
    }
    ::close(g_held_stderr);
    g_held_stderr = -1;
  }
  ::close(g_saved_stderr);
  g_saved_stderr = -1;
}

std::atomic<unsigned> g_continued{0};  // SIGCONTs seen while suspend() waits for one
void count_continue(int) {
  g_continued.fetch_add(1);
}

// Holds back the error stream in a memory file, so nothing garbles the screen.
void hold_stderr() {
  std::fflush(stderr);
  int held = ::memfd_create("quire-stderr", MFD_CLOEXEC);
  int saved_err = held >= 0 ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
  if (held >= 0 && saved_err >= 0 && ::dup2(held, STDERR_FILENO) >= 0) {
    g_held_stderr = held;
    g_saved_stderr = saved_err;
  } else {
    if (held >= 0) ::close(held);
    if (saved_err >= 0) ::close(saved_err);
  }
}

void on_winch(int) {
  int saved = errno;
  if (g_winch_pipe[1] >= 0) {
    char c = 'w';
    (void)!::write(g_winch_pipe[1], &c, 1);
  }
  errno = saved;
}

void on_tstp(int) {
  int saved = errno;
  char c = 'z';
  if (g_request_pipe[1] >= 0) (void)!::write(g_request_pipe[1], &c, 1);
  errno = saved;
}

// Catches SIGTSTP while the interface holds the terminal, unless it is ignored or someone
// else handles it; `false` gives the previous disposition back.
void catch_tstp(bool on) {
  if (on) {
    struct sigaction cur{};
    if (::sigaction(SIGTSTP, nullptr, &cur) != 0 || cur.sa_handler != SIG_DFL) return;
    struct sigaction sa{};
    sa.sa_handler = on_tstp;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGTSTP, &sa, &g_tstp_previous) == 0) g_tstp_caught = true;
  } else if (g_tstp_caught) {
    ::sigaction(SIGTSTP, &g_tstp_previous, nullptr);
    g_tstp_caught = false;
  }
}

void ensure_signal_pipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_request_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
      g_request_pipe[0] = g_request_pipe[1] = -1;
    if (::pipe2(g_winch_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa{};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, nullptr);
  });
}

Size query_size(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return {ws.ws_col, ws.ws_row};
  }
  return {};
}

}  // namespace

bool Key::is_either_case(char32_t c) const {
  if (code != KeyCode::Char || !unmodified()) return false;
  char32_t lower = (ch >= U'A' && ch <= U'Z') ? ch - U'A' + U'a' : ch;
  return lower == c;
}

std::string Key::text() const {
  if (code != KeyCode::Char) return {};
  std::string s;
  char32_t c = ch;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

void prepare_end_requests() {
  ensure_signal_pipes();
  char buf[64];
  while (g_request_pipe[0] >= 0 && ::read(g_request_pipe[0], buf, sizeof buf) > 0) {
  }
}

bool request_end_from_signal() noexcept {
  if (g_request_pipe[1] < 0) return false;
  int saved = errno;
  char c = 'e';
  const bool sent = ::write(g_request_pipe[1], &c, 1) == 1;
  errno = saved;
  return sent;
}

void emergency_restore() noexcept {
  if (!g_active.exchange(false)) return;
  ::tcsetattr(g_in_fd, TCSAFLUSH, &g_saved_termios);
  write_all(g_out_fd, kShowCursor.data(), kShowCursor.size());
  write_all(g_out_fd, kLeaveAlt.data(), kLeaveAlt.size());
  release_stderr();
}

bool Terminal::truecolor() {
  const char* c = std::getenv("COLORTERM");
  if (!c) return false;
  std::string_view v(c);
  return v == "truecolor" || v == "24bit";
}

Result<std::unique_ptr<Terminal>> Terminal::open() {
  std::unique_ptr<Terminal> t(new Terminal);
  t->out_fd_ = STDOUT_FILENO;
  if (::isatty(STDIN_FILENO)) {
    t->in_fd_ = STDIN_FILENO;
  } else {
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail(AppError::io(errno_text(errno)));
    t->in_fd_ = fd;
    t->own_in_fd_ = true;
  }
  termios saved{};
  if (::tcgetattr(t->in_fd_, &saved) != 0) return fail(AppError::io(errno_text(errno)));
  termios raw = saved;
  ::cfmakeraw(&raw);
  if (::tcsetattr(t->in_fd_, TCSAFLUSH, &raw) != 0) return fail(AppError::io(errno_text(errno)));

  g_in_fd = t->in_fd_;
  g_out_fd = t->out_fd_;
  g_saved_termios = saved;
  t->active_ = true;
  g_active = true;

  if (!write_all(t->out_fd_, kEnterAlt.data(), kEnterAlt.size())) {
    int err = errno;
    t->restore();
    return fail(AppError::io(errno_text(err)));
  }

  hold_stderr();
  ensure_signal_pipes();
  catch_tstp(true);
  return t;
}

std::optional<std::string> Terminal::restore() {
  if (!active_) return std::nullopt;
  active_ = false;
  catch_tstp(false);
  std::optional<std::string> failure;
  if (!g_active.exchange(false)) return std::nullopt;  // a signal handler already did it
  if (::tcsetattr(in_fd_, TCSAFLUSH, &g_saved_termios) != 0) failure = errno_text(errno);
  out_.append(kLeaveAlt);
  if (auto f = flush(); f && !failure) failure = f;
  std::fflush(stderr);
  release_stderr();
  return failure;
}

std::optional<std::string> Terminal::suspend() {
  if (!active_ || !g_active) return std::nullopt;
  struct sigaction tstp{};
  if (::sigaction(SIGTSTP, nullptr, &tstp) == 0 && tstp.sa_handler == SIG_IGN) return std::nullopt;

  std::optional<std::string> failure;
  const bool hidden = cursor_hidden_;
  g_active = false;  // given back: nothing for a signal handler to restore meanwhile
  if (::tcsetattr(in_fd_, TCSAFLUSH, &g_saved_termios) != 0) failure = errno_text(errno);
  show_cursor();
  out_.append(kLeaveAlt);
  if (auto f = flush(); f && !failure) failure = f;
  std::fflush(stderr);
  release_stderr();

  // The whole group, so that a launcher waiting for this process stops with it and the
  // shell sees the job stopped. Another thread may take the signal, so the stop can come
  // a moment after kill() returns: wait for the SIGCONT that ends it (bounded, for where
  // the kernel discards the signal, as for an orphaned process group).
  struct sigaction on_cont{};
  struct sigaction old_cont{};
  on_cont.sa_handler = count_continue;
  sigemptyset(&on_cont.sa_mask);
  on_cont.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &on_cont, &old_cont);
  const bool caught = g_tstp_caught;
  catch_tstp(false);  // this SIGTSTP stops the process
  const unsigned seen = g_continued.load();
  ::kill(0, SIGTSTP);
  for (int i = 0; i < 200 && g_continued.load() == seen; ++i) {
    timespec ms{0, 1'000'000};
    ::nanosleep(&ms, nullptr);
  }
  ::sigaction(SIGCONT, &old_cont, nullptr);
  if (caught) catch_tstp(true);

  hold_stderr();
  termios raw = g_saved_termios;
  ::cfmakeraw(&raw);
  // Input typed after `fg` is kept: TCSADRAIN, not TCSAFLUSH.
  if (::tcsetattr(in_fd_, TCSADRAIN, &raw) != 0 && !failure) failure = errno_text(errno);
  g_active = true;
  out_.append(kEnterAlt);
  if (hidden) hide_cursor();
  if (auto f = flush(); f && !failure) failure = f;
  return failure;
}

Terminal::~Terminal() {
  restore();
  if (own_in_fd_) ::close(in_fd_);
}

Size Terminal::size() const {
  Size s = query_size(out_fd_);
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0) s = query_size(in_fd_);
  return s;
}

std::optional<std::string> Terminal::flush() {
  if (out_.empty()) return std::nullopt;
  bool ok = write_all(out_fd_, out_.data(), out_.size());
  int err = errno;
  out_.clear();
  if (!ok) return errno_text(err);
  return std::nullopt;
}

void Terminal::hide_cursor() {
  out_.append(kHideCursor);
  cursor_hidden_ = true;
}

void Terminal::show_cursor() {
  out_.append(kShowCursor);
  cursor_hidden_ = false;
}

EventSource::EventSource(int in_fd, int size_fd) : in_fd_(in_fd), size_fd_(size_fd) {
  ensure_signal_pipes();
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
  thread_ = std::thread([this] { run(); });
}

EventSource::~EventSource() {
  if (stop_pipe_[1] >= 0) {
    char c = 'q';
    (void)!::write(stop_pipe_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : stop_pipe_)
    if (fd >= 0) ::close(fd);
}

void EventSource::push(Event e) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(e);
  }
  cv_.notify_all();
}

void EventSource::wake() {
  {
    std::lock_guard lk(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

std::optional<Event> EventSource::next(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lk(mu_);
  auto ready = [&] { return woken_ || !queue_.empty(); };
  if (deadline) {
    cv_.wait_until(lk, *deadline, ready);
  } else {
    cv_.wait(lk, ready);
  }
  woken_ = false;
  if (queue_.empty()) return std::nullopt;
  Event e = queue_.front();
  queue_.pop_front();
  return e;
}

namespace {

// The Meta bit of the CSI modifier parameter, which libtermkey has no name for.
constexpr int kKeymodMeta = 1 << 3;

std::optional<Key> convert(const TermKeyKey& k, TermKey* tk) {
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
      (void)tk;
      return std::nullopt;  // mouse reports, cursor positions and the like
  }
}

// Splits the input into what libtermkey decodes and what it must never see:
// - control strings, OSC, DCS, APC, PM and SOS (ESC followed by ], P, _, ^ or X, or
//   their 8-bit introducers; ended by BEL or ESC \), which a terminal or a paste can
//   send: each is one ignored event;
// - CSI sequences with private markers or intermediate bytes ("CSI ? 1;2 R", "CSI < 0;1;1M",
//   "CSI $ A"): no key report has them, and libtermkey 0.22 crashes on some ("CSI $ A")
//   and misreads others, so they are dropped whole.
// A Ctrl+C byte ends whatever came before it and is always plain Ctrl+C.
class Decoder {
 public:
  // How long an unfinished control string may wait for its next bytes before it is
  // dropped, so that one that never ends does not swallow the keys typed after it.
  static constexpr int kStringWaitMs = 500;

  Decoder(TermKey* tk, std::function<void(Event)> push) : tk_(tk), push_(std::move(push)) {}

  void feed(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) step(static_cast<unsigned char>(p[i]));
    pass_to_termkey();
    drain();
  }

  // The wait for the rest of a sequence or string ran out: what is there is complete
  // (a lone ESC is Esc, "ESC [" is Alt+[), and an unfinished string is dropped.
  void time_out() {
    if (state_ == State::Esc) pass_.push_back('\x1b');
    if (state_ == State::Csi && !csi_intermediate_) pass_ += csi_;
    reset();
    pass_to_termkey();
    drain();
    flush(true);
  }

  // Poll timeout in milliseconds: -1 when nothing is unfinished.
  int timeout() const {
    if (state_ == State::String || state_ == State::StringEsc) return kStringWaitMs;
    if (state_ != State::Normal || termkey_again_) return termkey_get_waittime(tk_);
    return -1;
  }

 private:
  enum class State { Normal, Esc, Csi, String, StringEsc };

  static bool string_introducer(unsigned char b) {
    return b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X';
  }

  void step(unsigned char b) {
    if (b == 0x03) {  // Ctrl+C, whatever is unfinished
      cut();
      push_(
          Event{Event::Kind::Key, Key::character(U'c', Modifiers{false, true, false, false}), {}});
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
          pass_.push_back('\x1b');  // ESC ESC: the first one stands alone
        } else {
          pass_.push_back('\x1b');
          state_ = State::Normal;
          normal(b);
        }
        return;
      case State::Csi:
        if (b >= 0x30 && b <= 0x3b) {  // digits, ':' and ';'
          csi_.push_back(static_cast<char>(b));
        } else if (b >= 0x20 && b <= 0x3f) {  // private markers and intermediates
          csi_.push_back(static_cast<char>(b));
          csi_intermediate_ = true;
        } else if (b >= 0x40 && b <= 0x7e) {
          csi_.push_back(static_cast<char>(b));
          if (!csi_intermediate_) {
            // Decoded alone: libtermkey reads some sequences on into the next one
            // ("CSI < n" takes a following "ESC [" for a mouse report).
            pass_to_termkey();
            pass_ = csi_;
            pass_to_termkey();
            drain();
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

  void start_csi(std::string_view intro) {
    csi_.assign(intro);
    csi_intermediate_ = false;
    state_ = State::Csi;
  }

  void reset() {
    state_ = State::Normal;
    csi_.clear();
    utf8_remaining_ = 0;
  }

  void pass_to_termkey() {
    if (pass_.empty()) return;
    termkey_push_bytes(tk_, pass_.data(), pass_.size());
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
    if (auto k = convert(key, tk_)) push_(Event{Event::Kind::Key, *k, {}});
  }

  TermKey* tk_;
  std::function<void(Event)> push_;
  State state_ = State::Normal;
  std::string pass_;               // bytes for libtermkey
  std::string csi_;                // the CSI sequence being read
  bool csi_intermediate_ = false;  // a private marker or an intermediate byte seen
  int utf8_remaining_ = 0;         // continuation bytes still due in the current character
  bool termkey_again_ = false;
};

}  // namespace

void EventSource::run() {
  TermKey* tk =
      termkey_new_abstract(std::getenv("TERM") ? std::getenv("TERM") : "xterm",
                           TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_NOSTART);
  if (!tk) return;
  termkey_start(tk);
  Decoder decoder(tk, [this](Event e) { push(e); });
  char buf[4096];
  for (;;) {
    pollfd fds[4] = {{in_fd_, POLLIN, 0},
                     {g_winch_pipe[0], POLLIN, 0},
                     {stop_pipe_[0], POLLIN, 0},
                     {g_request_pipe[0], POLLIN, 0}};
    int n = ::poll(fds, 4, decoder.timeout());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents) break;
    if (fds[3].revents & POLLIN) {
      bool end = false, suspend = false;
      for (ssize_t r; (r = ::read(g_request_pipe[0], buf, sizeof buf)) > 0;) {
        end = end || std::memchr(buf, 'e', r);
        suspend = suspend || std::memchr(buf, 'z', r);
      }
      // An ending signal: the interface ends the way Ctrl+C ends it, saving what it holds;
      // a SIGTSTP suspends it the way Ctrl+Z does.
      if (suspend && !end)
        push(Event{Event::Kind::Key, Key::character(U'z', Modifiers{false, true, false}), {}});
      if (end)
        push(Event{Event::Kind::Key, Key::character(U'c', Modifiers{false, true, false}), {}});
    }
    if (fds[1].revents & POLLIN) {
      while (::read(g_winch_pipe[0], buf, sizeof buf) > 0) {
      }
      Event e;
      e.kind = Event::Kind::Resize;
      e.size = query_size(size_fd_);
      push(e);
    }
    if (n == 0) {
      decoder.time_out();
      continue;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      ssize_t r = -1;
      if (fds[0].revents & POLLNVAL) {
        errno = EBADF;
      } else {
        r = ::read(in_fd_, buf, sizeof buf);
      }
      if (r <= 0) {
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // The terminal is gone (hung up while SIGHUP is ignored): no key can come any
        // more, so end the interface the way Ctrl+C does instead of waiting forever.
        push(Event{Event::Kind::Key, Key::character(U'c', Modifiers{false, true, false}), {}});
        break;
      }
      decoder.feed(buf, static_cast<std::size_t>(r));
    }
  }
  termkey_destroy(tk);
}

}  // namespace quire::kit::term
