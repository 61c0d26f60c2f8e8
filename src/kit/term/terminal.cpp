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
#include <vector>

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

void EventSource::run() {
  std::unique_ptr<InputDecoder> decoder = InputDecoder::create();
  if (!decoder) return;
  std::vector<Key> keys;
  auto push_keys = [&] {
    for (const Key& k : keys) push(Event{Event::Kind::Key, k, {}});
    keys.clear();
  };
  char buf[4096];
  for (;;) {
    pollfd fds[4] = {{in_fd_, POLLIN, 0},
                     {g_winch_pipe[0], POLLIN, 0},
                     {stop_pipe_[0], POLLIN, 0},
                     {g_request_pipe[0], POLLIN, 0}};
    int n = ::poll(fds, 4, decoder->timeout_ms());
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
      decoder->time_out(keys);
      push_keys();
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
      decoder->feed(std::string_view(buf, static_cast<std::size_t>(r)), keys);
      push_keys();
    }
  }
}

}  // namespace quire::kit::term
