#pragma once
// Components: things that draw themselves into a frame and may take keys.
#include <functional>
#include <vector>

#include "kit/draw/block.h"
#include "kit/draw/buffer.h"
#include "kit/term/terminal.h"

namespace quire::kit::ui {

using term::Key;
using term::KeyCode;

// One frame being drawn: the cell buffer of the whole screen, and overlays drawn after
// everything else (dialogs over the page).
class Frame {
 public:
  explicit Frame(draw::Buffer& buffer) : buffer_(buffer) {}

  draw::Buffer& buffer() { return buffer_; }
  // The whole screen.
  draw::Rect area() const { return buffer_.area(); }

  template <class Widget>
  void render(const Widget& w, draw::Rect area) {
    w.render(area, buffer_);
  }
  template <class Widget, class State>
  void render(const Widget& w, draw::Rect area, State& state) {
    w.render(area, buffer_, state);
  }

  // Runs `draw` once the tree has been drawn, over it. Overlays drawn from an overlay
  // come after it.
  void overlay(std::function<void(Frame&)> draw) { overlays_.push_back(std::move(draw)); }
  // An overlay in a cleared rectangle of the given size centred on the screen.
  void modal(draw::Constraint width, draw::Constraint height,
             std::function<void(Frame&, draw::Rect)> draw);

  // Draws the pending overlays (the loop calls this after the root).
  void finish();

 private:
  draw::Buffer& buffer_;
  std::vector<std::function<void(Frame&)>> overlays_;
};

// A frame is made in two passes. `layout` takes the area the component will be drawn
// in and prepares what drawing needs (children made for the current state, wraps,
// scroll limits); it runs before every frame and acts only on the component's own
// subtree. `render` then only draws: it is const, posts nothing and changes nothing, so
// drawing the same state twice gives the same frame. State changes where the key, the
// posted result or the timer that causes it is handled.
class Component {
 public:
  virtual ~Component() = default;
  // Before each frame, with the area `render` will get. Containers pass their children
  // the areas they will draw them in.
  virtual void layout(draw::Rect area) { (void)area; }
  // Draws into `area` (part of the frame's screen).
  virtual void render(Frame& frame, draw::Rect area) const = 0;
  // A key press; returns whether the component used it. Containers pass keys to
  // the child that has them first.
  virtual bool on_key(const Key& key) {
    (void)key;
    return false;
  }
};

}  // namespace quire::kit::ui
