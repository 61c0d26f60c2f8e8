/*
 * Delays an action until its dependencies stop changing: a new hash replaces the running timer,
 * while an unchanged one returns early, so plain redraws do not prolong the wait.
 */
#include "hooks/debounce_effect.h"

namespace quire::hooks {

DebounceEffect::DebounceEffect(kit::ui::Loop& loop, std::function<void()> action,
                               kit::ui::Clock::duration wait, bool leading, bool trailing)
    : scope_(loop),
      action_(std::move(action)),
      wait_(wait),
      leading_(leading),
      trailing_(trailing) {}

void DebounceEffect::update(std::size_t deps_hash) {
  // The parameters count as dependencies too.
  std::size_t h = deps_hash;
  detail::hash_combine(h, std::hash<long long>{}(wait_.count()));
  detail::hash_combine(h, (leading_ ? 2u : 0u) | (trailing_ ? 1u : 0u));
  if (last_hash_ == h) return;
  last_hash_ = h;
  if (timer_) scope_.cancel_timer(*timer_);
  if (leading_ && !pending_) {
    pending_ = true;
    action_();
  }
  timer_ = scope_.set_timeout(wait_, [this] {
    // The timer has fired, so its id is dropped before the action runs and nothing later cancels
    // it.
    timer_.reset();
    if (trailing_) action_();
    pending_ = false;
  });
}

}  // namespace quire::hooks
