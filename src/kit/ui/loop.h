#pragma once
// The UI loop: draws the root component, then waits for a key, a resize, a posted
// closure or a due timer, handles it and draws again.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "kit/draw/buffer.h"
#include "kit/term/terminal.h"
#include "kit/ui/component.h"

namespace quire::kit::ui {

using Clock = std::chrono::steady_clock;
using TimerId = std::uint64_t;

class Loop {
 public:
  Loop() = default;
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Runs `f` on the UI thread at the next turn of the loop, then redraws. Callable from
  // any thread.
  void post(std::function<void()> f);

  // Timers run on the UI thread. An interval timer runs every `period` until cancelled.
  TimerId set_timeout(Clock::duration delay, std::function<void()> f);
  TimerId set_interval(Clock::duration period, std::function<void()> f);
  void cancel_timer(TimerId id);

  // Ends the loop after the current turn.
  void request_exit() { exit_requested_ = true; }
  bool exit_requested() const { return exit_requested_; }

  // Until the exit request or Ctrl+C (which is never delivered to a component):
  // draw `root`, wait, deliver. Ctrl+Z (not delivered either) suspends the terminal and
  // the process, and paints the whole screen again once continued. A frame that cannot
  // be written is the panic "Failed to draw the terminal"; a terminal that cannot be
  // taken back after a suspension is the panic "failed to initialize terminal".
  void run(Component& root, term::Terminal& terminal, term::EventSource& events);

  // The pieces of a turn, for running without a terminal.
  // Runs the posted closures and the due timers; returns whether anything ran.
  bool run_pending();
  // Waits up to `timeout` for a post (from another thread); returns whether one came.
  bool wait_for_post(Clock::duration timeout);
  // Lays out and draws `root` into `buffer` (cleared first), overlays included.
  static void draw(Component& root, draw::Buffer& buffer);
  // The same as a frame of this loop, counting what the drawing schedules.
  void draw_frame(Component& root, draw::Buffer& buffer);
  // Posts and timers made by the drawing of frames so far (pages made by a layout may
  // start work; drawing the same state again must not).
  std::uint64_t scheduled_while_drawing() const { return scheduled_while_drawing_; }

  // The loop's clock (the steady clock unless replaced, as tests do).
  Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
  void set_clock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }
  std::optional<Clock::time_point> next_deadline() const;

 private:
  struct Timer {
    Clock::time_point due;
    Clock::duration period{};  // zero for a one-off timer
    std::function<void()> f;
  };

  TimerId add_timer(Clock::duration delay, Clock::duration period, std::function<void()> f);
  bool run_due_timers();

  std::mutex mu_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;
  std::function<void()> waker_;  // wakes the wait for events; set while running

  std::map<TimerId, Timer> timers_;
  TimerId next_id_ = 1;
  bool exit_requested_ = false;
  std::uint64_t scheduled_while_drawing_ = 0;
  std::function<Clock::time_point()> clock_;
};

}  // namespace quire::kit::ui
