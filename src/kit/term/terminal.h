#pragma once
// The terminal: raw mode, the alternate screen, the cursor, the size, output, and the
// console-event source that turns input bytes and resizes into events.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kit/term/input_decoder.h"
#include "runtime/app_error.h"

namespace quire::kit::term {

struct Size {
  int cols = 80;
  int rows = 24;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Event {
  enum class Kind { Key, Resize } kind = Kind::Key;
  Key key;
  Size size;
};

// Owns the terminal while the interface runs. Creating it switches the console to raw mode
// and the alternate screen and holds back everything written to the error stream;
// `restore` undoes all of it (it is safe to call more than once). Meanwhile a SIGTSTP sent
// from outside reaches the event source as a Ctrl+Z key, so it suspends the same way.
class Terminal {
 public:
  static Result<std::unique_ptr<Terminal>> open();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Leaves raw mode, leaves the alternate screen, flushes, and prints what was held back
  // from the error stream. Returns the first failure's text, if any.
  std::optional<std::string> restore();
  bool active() const { return active_; }

  // Ctrl+Z: gives the terminal back as restore() does (and shows the cursor), stops the
  // process group as the shell's Ctrl+Z would, and once continued takes the terminal again:
  // raw mode, the alternate screen (blank, to be painted in full), the cursor as it was.
  // Does nothing where SIGTSTP is ignored (no job control). Returns the first failure's text.
  std::optional<std::string> suspend();

  Size size() const;
  int input_fd() const { return in_fd_; }
  int output_fd() const { return out_fd_; }

  // Output is buffered until flush(); flush() fails with the error's text.
  void write(std::string_view bytes) { out_.append(bytes); }
  std::optional<std::string> flush();

  void hide_cursor();
  void show_cursor();
  bool cursor_hidden() const { return cursor_hidden_; }

  // The terminal announces true colour (COLORTERM is truecolor or 24bit).
  static bool truecolor();

 private:
  Terminal() = default;
  int in_fd_ = 0;
  int out_fd_ = 1;
  bool own_in_fd_ = false;
  bool active_ = false;
  bool cursor_hidden_ = false;
  std::string out_;
};

// Restores the terminal from a signal handler or std::terminate: only async-signal-safe
// calls. Does nothing when no Terminal is active.
void emergency_restore() noexcept;

// Asks the event source, from a signal handler, to end the interface as Ctrl+C does; an
// event source started later still gets the request. Async-signal-safe; false when the
// request cannot be made.
bool request_end_from_signal() noexcept;
// Forgets the requests made before a new interface starts.
void prepare_end_requests();

// One background thread waits for console input and resizes and queues them as events.
class EventSource {
 public:
  EventSource(int in_fd, int size_fd);
  ~EventSource();
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  // Waits for the next event until `deadline` (forever when empty) or wake().
  // Empty on time-out or wake-up.
  std::optional<Event> next(std::optional<std::chrono::steady_clock::time_point> deadline = {});
  // Ends the current (or next) wait of next(); callable from any thread.
  void wake();

 private:
  void run();
  void push(Event e);

  int in_fd_;
  int size_fd_;
  int stop_pipe_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
  bool woken_ = false;
  std::thread thread_;
};

}  // namespace quire::kit::term
