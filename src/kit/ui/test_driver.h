#pragma once
// Runs a component tree without a terminal: keys in, frames out, and a clock that only
// moves when told to. For tests of components and pages.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kit/draw/buffer.h"
#include "kit/ui/loop.h"

namespace quire::kit::ui {

class TestDriver {
 public:
  explicit TestDriver(int width = 80, int height = 24);

  Loop& loop() { return loop_; }
  // Draws the first frame of `root`, then (unless `first_frame_only`) runs what it
  // posted, as the loop does.
  void mount(Component& root, bool first_frame_only = false);

  // A key press as the loop delivers it (Ctrl+C ends the run instead), then the
  // posted work, then a new frame.
  void press(const Key& key);
  void press(char32_t c) { press(Key::character(c)); }
  void press(KeyCode code) { press(Key::named(code)); }
  // Moves the clock, runs the timers that became due and redraws.
  void advance(Clock::duration d);
  // Runs posted work and due timers until there is none, then redraws.
  void settle();
  // Waits (really) for work posted from other threads until `done` holds.
  bool wait_until(const std::function<bool()>& done,
                  Clock::duration timeout = std::chrono::seconds(5));
  void resize(int width, int height);

  // The loop has ended: an exit request or Ctrl+C.
  bool ended() const { return ctrl_c_ || loop_.exit_requested(); }
  const draw::Buffer& buffer() const { return buffer_; }
  std::vector<std::string> lines() const { return buffer_.lines(); }
  // Every row joined with line feeds.
  std::string screen() const;
  bool shows(const std::string& text) const { return screen().find(text) != std::string::npos; }

 private:
  void redraw();

  Loop loop_;
  Clock::time_point now_;
  draw::Buffer buffer_;
  Component* root_ = nullptr;
  bool ctrl_c_ = false;
};

}  // namespace quire::kit::ui
