/*
 * Keeps keyboard holders in a vector used as a stack, newest at the back, with at most one entry
 * per holder because taking releases first.
 */
#include "kit/ui/focus.h"

#include <algorithm>

namespace quire::kit::ui {

void Focus::take(const void* holder, Kind kind) {
  release(holder);
  stack_.emplace_back(holder, kind);
}

void Focus::release(const void* holder) {
  std::erase_if(stack_, [holder](const auto& e) { return e.first == holder; });
}

bool Focus::holds(const void* holder) const {
  return std::ranges::any_of(stack_, [holder](const auto& e) { return e.first == holder; });
}

bool Focus::on_top(const void* holder) const {
  return !stack_.empty() && stack_.back().first == holder;
}

// Searches the whole stack, so a text input beneath an overlay still counts.
bool Focus::text_input() const {
  return std::ranges::any_of(stack_, [](const auto& e) { return e.second == Kind::TextInput; });
}

}  // namespace quire::kit::ui
