/*
 * Ties posts and timers to an owner's lifetime. Posted closures share a state block that outlives
 * the scope, while timers are cancelled by the destructor.
 */
#include "kit/ui/scope.h"

#include <algorithm>

namespace quire::kit::ui {

Scope::Scope(Loop& loop) : state_(std::make_shared<State>()) {
  state_->loop = &loop;
}

Scope::~Scope() {
  {
    // Posting holds the same mutex, so once this block ends no further post gets through.
    std::lock_guard lk(state_->mu);
    state_->alive = false;
  }
  state_->stop.request_stop();
  for (TimerId id : timers_) state_->loop->cancel_timer(id);
}

void Scope::post_if_alive(const std::shared_ptr<State>& st, std::function<void()> f) {
  std::lock_guard lk(st->mu);
  if (st->alive) st->loop->post(std::move(f));
}

void Scope::post(std::function<void()> f) const {
  auto st = state_;
  post_if_alive(st, [st, f = std::move(f)] {
    // Checked again at run time, which drops closures queued before the scope ended.
    if (st->alive) f();
  });
}

TimerId Scope::set_timeout(Clock::duration delay, std::function<void()> f) {
  // Forget the id once it has run, so the list only holds live timers.
  auto id = std::make_shared<TimerId>(0);
  *id = state_->loop->set_timeout(delay, [this, id, f = std::move(f)] {
    std::erase(timers_, *id);
    f();
  });
  timers_.push_back(*id);
  return *id;
}

TimerId Scope::set_interval(Clock::duration period, std::function<void()> f) {
  TimerId id = state_->loop->set_interval(period, std::move(f));
  timers_.push_back(id);
  return id;
}

void Scope::cancel_timer(TimerId id) {
  state_->loop->cancel_timer(id);
  std::erase(timers_, id);
}

}  // namespace quire::kit::ui
