#pragma once
// The process-wide runtime: a pool of worker threads that grows when its tasks block,
// tasks with a stop token and a result, interruptible sleeps and timers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/app_error.h"

namespace quire::runtime {

// Runs `job` on a worker thread. A worker is always available: when every thread is busy
// (running, waiting on I/O, a lock or a timer) the pool starts another one, so blocking
// tasks never starve each other. Idle workers end after a while.
void execute(std::function<void()> job);

// Number of worker threads alive right now (for tests and diagnostics).
std::size_t worker_count();
// Waits up to `timeout` until no job is queued or running but the caller's own (when it
// runs on a worker). True when the pool went quiet. Called when the interface ends, so
// that no cancelled task is still inside a library while the process exits.
bool wait_quiet(std::chrono::steady_clock::duration timeout);

// The text an escaped exception becomes when it is turned into a Task error.
std::string describe_exception(std::exception_ptr e);

namespace detail {
template <class T>
struct TaskState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<T>> result;
  std::vector<std::function<void(const Result<T>&)>> then;
  std::stop_source stop;
};

template <class F>
decltype(auto) call_with_token(F& f, std::stop_token st) {
  if constexpr (std::is_invocable_v<F&, std::stop_token>) {
    return f(std::move(st));
  } else {
    return f();
  }
}

template <class F>
using call_result_t = decltype(call_with_token(std::declval<F&>(), std::stop_token{}));

template <class R>
struct unwrap_result {
  using type = R;
  static constexpr bool is_result = false;
};
template <class T>
struct unwrap_result<Result<T>> {
  using type = T;
  static constexpr bool is_result = true;
};
}  // namespace detail

// The owner's handle of a spawned task. Dropping the handle does not stop the task;
// `cancel` asks it to stop through its stop token.
template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : s_(std::move(s)) {}

  bool valid() const { return s_ != nullptr; }
  void cancel() const {
    if (s_) s_->stop.request_stop();
  }
  std::stop_token token() const { return s_->stop.get_token(); }
  bool ready() const {
    std::lock_guard lk(s_->mu);
    return s_->result.has_value();
  }
  // Blocks until the task has ended and returns its result; a body that threw is
  // an error of kind Task.
  Result<T> join() const {
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return s_->result.has_value(); });
    return *s_->result;
  }
  template <class Rep, class Period>
  std::optional<Result<T>> join_for(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lk(s_->mu);
    if (!s_->cv.wait_for(lk, d, [&] { return s_->result.has_value(); })) return std::nullopt;
    return *s_->result;
  }
  // Calls `f` with the result once the task ends (at once when it already has), on the
  // thread that finished it.
  void on_done(std::function<void(const Result<T>&)> f) const {
    std::unique_lock lk(s_->mu);
    if (s_->result) {
      auto r = *s_->result;
      lk.unlock();
      f(r);
      return;
    }
    s_->then.push_back(std::move(f));
  }

 private:
  std::shared_ptr<detail::TaskState<T>> s_;
};

// Starts `f` on the pool. `f` takes a std::stop_token or nothing and returns a value,
// void, or a Result<T>. The task's result is Result<T> (Result<void> for void).
template <class F>
auto spawn(F f) {
  using R = detail::call_result_t<F>;
  using U = detail::unwrap_result<R>;
  using T = typename U::type;
  auto s = std::make_shared<detail::TaskState<T>>();
  execute([s, f = std::move(f)]() mutable {
    std::optional<Result<T>> r;
    try {
      if constexpr (U::is_result) {
        r.emplace(detail::call_with_token(f, s->stop.get_token()));
      } else if constexpr (std::is_void_v<T>) {
        detail::call_with_token(f, s->stop.get_token());
        r.emplace();
      } else {
        r.emplace(detail::call_with_token(f, s->stop.get_token()));
      }
    } catch (...) {
      r.emplace(std::unexpected(AppError::task(describe_exception(std::current_exception()))));
    }
    std::vector<std::function<void(const Result<T>&)>> then;
    {
      std::lock_guard lk(s->mu);
      s->result = std::move(r);
      then.swap(s->then);
    }
    s->cv.notify_all();
    for (auto& t : then) {
      try {
        t(*s->result);
      } catch (...) {
      }
    }
  });
  return Task<T>(s);
}

// Sleeps for `d` unless `st` is stopped first. Returns false when it was stopped.
bool sleep_for(std::chrono::steady_clock::duration d, std::stop_token st = {});
bool sleep_until(std::chrono::steady_clock::time_point t, std::stop_token st = {});

// Calls `tick` every `period` (first call after one period) on a worker thread until
// the returned timer is stopped or destroyed, or `tick` returns false. Stopping waits for
// a tick that is running (unless the tick itself stops the timer), so no tick runs after.
class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  PeriodicTimer(std::chrono::steady_clock::duration period, std::function<bool()> tick);
  PeriodicTimer(PeriodicTimer&&) noexcept = default;
  PeriodicTimer& operator=(PeriodicTimer&& o) noexcept {
    stop();
    task_ = std::move(o.task_);
    runner_ = std::move(o.runner_);
    return *this;
  }
  ~PeriodicTimer() { stop(); }
  void stop() {
    if (!task_.valid()) return;
    task_.cancel();
    if (runner_->load() != std::this_thread::get_id()) task_.join();
  }
  bool running() const { return task_.valid() && !task_.ready(); }

 private:
  std::shared_ptr<std::atomic<std::thread::id>> runner_;
  Task<void> task_;
};

}  // namespace quire::runtime
