/*
 * Runs a component tree on a clock held in now_, alternating event handling with checked redraws.
 * Input goes to the root, then settle() drains the loop and redraws, so the buffer shows the state
 * after the work that input caused. wait_until() measures its timeout in real time, while timers
 * keep following now_.
 */
#include "kit/ui/test_driver.h"

#include <stdexcept>

namespace quire::kit::ui {

TestDriver::TestDriver(int width, int height)
    : now_(Clock::time_point{} + std::chrono::hours(1)), buffer_(draw::Rect{0, 0, width, height}) {
  // The lambda holds this, so the driver has to stay where it was built.
  loop_.set_clock([this] { return now_; });
}

void TestDriver::redraw() {
  if (!root_) return;
  loop_.draw_frame(*root_, buffer_);
  // Drawing only draws: the same state drawn again gives the same frame and starts
  // nothing.
  const std::uint64_t scheduled = loop_.scheduled_while_drawing();
  draw::Buffer again(buffer_.area());
  loop_.draw_frame(*root_, again);
  // The count was taken after the first frame, so that frame may schedule work and only the second
  // may not.
  if (loop_.scheduled_while_drawing() != scheduled)
    throw std::logic_error("drawing the same state again posted work or set a timer");
  if (again.cells() != buffer_.cells()) {
    throw std::logic_error("drawing the same state again gave another frame:\n" + screen() +
                           "then:\n" + [&] {
                             std::string s;
                             for (const auto& l : again.lines()) s += l + '\n';
                             return s;
                           }());
  }
}

void TestDriver::mount(Component& root, bool first_frame_only) {
  root_ = &root;
  redraw();
  if (!first_frame_only) settle();
}

void TestDriver::settle() {
  // The cap of 1000 rounds ends the loop even when work keeps posting more work.
  for (int i = 0; i < 1000 && loop_.run_pending(); ++i) {
  }
  redraw();
}

void TestDriver::press(const Key& key) {
  if (ended()) return;
  if (key.is_ctrl_c()) {
    ctrl_c_ = true;
    return;
  }
  if (root_) root_->on_key(key);
  settle();
}

void TestDriver::advance(Clock::duration d) {
  // Step through each due timer in order, so periodic timers run once per period.
  const auto end = now_ + d;
  while (true) {
    auto next = loop_.next_deadline();
    if (!next || *next > end) break;
    // The max keeps an overdue timer from moving the clock back. With now at 0, a period of 10 and
    // d of 25, the timer runs at 10 and 20, then the clock lands on 25.
    now_ = std::max(now_, *next);
    loop_.run_pending();
  }
  now_ = end;
  settle();
}

bool TestDriver::wait_until(const std::function<bool()>& done, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    loop_.wait_for_post(std::chrono::milliseconds(20));
    settle();
  }
  return true;
}

void TestDriver::resize(int width, int height) {
  buffer_.resize(draw::Rect{0, 0, width, height});
  redraw();
}

std::string TestDriver::screen() const {
  std::string out;
  for (const auto& l : buffer_.lines()) {
    out += l;
    out += '\n';
  }
  return out;
}

}  // namespace quire::kit::ui
