/*
 * Runs posted closures, timers and input handling on one thread and paints between turns. Closures
 * arrive from other threads through a queue guarded by mu_; the timers and the exit flag have no
 * lock and belong to the loop's thread. Each turn drains posts and due timers before waiting for
 * input, and that wait ends at the nearest deadline or when a post calls the waker.
 */
#include "kit/ui/loop.h"

#include <vector>

#include "kit/term/frame_writer.h"

namespace quire::kit::ui {
namespace {

// Lower-case z with Control as the only modifier (what raw mode delivers for Ctrl+Z).
bool is_ctrl_z(const term::Key& k) {
  return k.code == term::KeyCode::Char && k.ch == U'z' && k.mods == term::Modifiers{false, true};
}

}  // namespace

namespace {
// The loop whose frame this thread is drawing, if any.
thread_local const Loop* drawing = nullptr;
}  // namespace

void Loop::post(std::function<void()> f) {
  // The marker is thread-local, so a post from another thread during a frame is not counted.
  if (drawing == this) ++scheduled_while_drawing_;
  std::function<void()> wake;
  {
    std::lock_guard lk(mu_);
    posted_.push_back(std::move(f));
    // Copied under the lock but called after its release, so the waker never runs with mu_ held.
    wake = waker_;
  }
  posted_cv_.notify_all();
  if (wake) wake();
}

TimerId Loop::add_timer(Clock::duration delay, Clock::duration period, std::function<void()> f) {
  if (drawing == this) ++scheduled_while_drawing_;
  TimerId id = next_id_++;
  timers_.emplace(id, Timer{now() + delay, period, std::move(f)});
  return id;
}

TimerId Loop::set_timeout(Clock::duration delay, std::function<void()> f) {
  return add_timer(delay, Clock::duration::zero(), std::move(f));
}

TimerId Loop::set_interval(Clock::duration period, std::function<void()> f) {
  return add_timer(period, period, std::move(f));
}

void Loop::cancel_timer(TimerId id) {
  timers_.erase(id);
}

std::optional<Clock::time_point> Loop::next_deadline() const {
  std::optional<Clock::time_point> t;
  // The map is ordered by id, not by due time, so every timer is checked.
  for (const auto& [id, timer] : timers_) {
    if (!t || timer.due < *t) t = timer.due;
  }
  return t;
}

bool Loop::run_due_timers() {
  const auto t = now();
  // Ids are collected first because a callback may add or cancel timers; one it adds waits for a
  // later call.
  std::vector<TimerId> due;
  for (const auto& [id, timer] : timers_) {
    if (timer.due <= t) due.push_back(id);
  }
  for (TimerId id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // cancelled by an earlier timer
    std::function<void()> f;
    if (it->second.period > Clock::duration::zero()) {
      // Counting from the old due time keeps the rhythm, and missed runs are dropped: with period
      // 100 and due 1000, running at 1030 gives 1100, but running at 1350 gives 1450.
      it->second.due += it->second.period;
      if (it->second.due <= t) it->second.due = t + it->second.period;
      // A copy, since the callback may cancel its own timer and erase the entry while running.
      f = it->second.f;
    } else {
      f = std::move(it->second.f);
      timers_.erase(it);
    }
    f();
  }
  return !due.empty();
}

bool Loop::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lk(mu_);
    // Swapping lets closures run unlocked, so they may post again; those posts wait for the next
    // batch.
    batch.swap(posted_);
  }
  for (auto& f : batch) f();
  bool timers = run_due_timers();
  return !batch.empty() || timers;
}

bool Loop::wait_for_post(Clock::duration timeout) {
  std::unique_lock lk(mu_);
  return posted_cv_.wait_for(lk, timeout, [&] { return !posted_.empty(); });
}

void Loop::draw(Component& root, draw::Buffer& buffer) {
  buffer.reset();
  Frame frame(buffer);
  root.layout(buffer.area());
  root.render(frame, buffer.area());
  frame.finish();
}

void Loop::draw_frame(Component& root, draw::Buffer& buffer) {
  // The previous marker comes back even if drawing throws, which also lets loops draw inside one
  // another.
  const Loop* outer = drawing;
  drawing = this;
  struct Restore {
    const Loop* outer;
    ~Restore() { drawing = outer; }
  } restore{outer};
  draw(root, buffer);
}

void Loop::run(Component& root, term::Terminal& terminal, term::EventSource& events) {
  {
    std::lock_guard lk(mu_);
    waker_ = [&events] { events.wake(); };
  }
  // Clears the waker on every way out, panics included, because it refers to the caller's event
  // source.
  struct ClearWaker {
    Loop& loop;
    ~ClearWaker() {
      std::lock_guard lk(loop.mu_);
      loop.waker_ = nullptr;
    }
  } clear_waker{*this};

  term::FrameWriter writer(term::color_mode_from_env());
  draw::Buffer buffer;
  auto paint = [&] {
    const term::Size size = terminal.size();
    const draw::Rect area{0, 0, size.cols, size.rows};
    if (!(buffer.area() == area)) buffer.resize(area);
    draw_frame(root, buffer);
    std::string bytes = writer.diff(buffer);
    if (bytes.empty()) return;
    if (!terminal.cursor_hidden()) terminal.hide_cursor();
    terminal.write(bytes);
    if (terminal.flush()) throw Panic("Failed to draw the terminal");
  };

  while (!exit_requested_) {
    paint();
    for (;;) {
      if (exit_requested_) return;
      // Anything that ran may have changed state, so leave the wait and repaint.
      if (run_pending()) break;
      std::optional<term::Event> event = events.next(next_deadline());
      if (!event) continue;  // woken by a post, or a timer is due
      if (event->kind == term::Event::Kind::Resize) {
        writer.invalidate();
        break;
      }
      if (event->key.is_ctrl_c()) return;
      if (is_ctrl_z(event->key)) {
        if (terminal.suspend()) throw Panic("failed to initialize terminal");
        writer.invalidate();  // the screen came back blank
        break;
      }
      root.on_key(event->key);
      break;
    }
  }
}

}  // namespace quire::kit::ui
