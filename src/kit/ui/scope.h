#pragma once
// The background work of one component. Destroying the scope cancels its tasks and
// timers and drops what they post afterwards, so nothing touches a dead component.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "kit/ui/loop.h"
#include "runtime/runtime.h"

namespace quire::kit::ui {

class Scope {
 public:
  explicit Scope(Loop& loop);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  Loop& loop() const { return *state_->loop; }
  // Stopped when the scope ends.
  std::stop_token token() const { return state_->stop.get_token(); }

  // Runs `f` on the UI thread unless the scope has ended by then. Any thread.
  void post(std::function<void()> f) const;

  // Runs `work` on the runtime (it may take the scope's stop token) and hands its
  // Result to `done` on the UI thread, unless the scope has ended first.
  template <class Work, class Done>
  void spawn(Work work, Done done) const {
    auto st = state_;
    auto task = runtime::spawn([work = std::move(work), st]() mutable {
      if constexpr (std::is_invocable_v<Work&, std::stop_token>) {
        return work(st->stop.get_token());
      } else {
        return work();
      }
    });
    task.on_done([st, done = std::move(done)](const auto& result) mutable {
      post_if_alive(st, [st, done = std::move(done), result]() mutable {
        if (st->alive) done(result);
      });
    });
  }

  // Hands the Result of a task already running to `done` on the UI thread, unless the
  // scope has ended first. The task is not joined anywhere: start it with the scope's
  // token (token()) so that it stops with the scope.
  template <class T, class Done>
  void watch(const runtime::Task<T>& task, Done done) const {
    auto st = state_;
    task.on_done([st, done = std::move(done)](const Result<T>& result) mutable {
      post_if_alive(st, [st, done = std::move(done), result]() mutable {
        if (st->alive) done(result);
      });
    });
  }

  // Timers that end with the scope.
  TimerId set_timeout(Clock::duration delay, std::function<void()> f);
  TimerId set_interval(Clock::duration period, std::function<void()> f);
  void cancel_timer(TimerId id);

 private:
  struct State {
    Loop* loop;
    std::mutex mu;  // held while posting from another thread, and while ending
    std::atomic<bool> alive{true};
    std::stop_source stop;
  };
  // Posts unless the scope has ended: the loop outlives every scope, so a post made
  // while the scope is alive always finds it.
  static void post_if_alive(const std::shared_ptr<State>& st, std::function<void()> f);
  std::shared_ptr<State> state_;
  std::vector<TimerId> timers_;
};

}  // namespace quire::kit::ui
