/*
 * Runs jobs on detached worker threads that share one queue, and builds interruptible sleeps and a
 * periodic timer around them. A submitted job either wakes an idle worker or starts a thread, and
 * a worker serves the queue until it has idled too long. Queue and counters change only under the
 * pool's mutex, which is released while a job runs.
 */
#include "runtime/runtime.h"

#include <deque>
#include <thread>
#include <typeinfo>

#include "runtime/signal_stack.h"

namespace quire::runtime {
namespace {

thread_local bool t_on_worker = false;

// Never destroyed: worker threads may still run while the process exits.
class Pool {
 public:
  void execute(std::function<void()> job) {
    std::unique_lock lk(mu_);
    queue_.push_back(std::move(job));
    // A notified worker still counts as idle until it wakes, so the queue length is compared: with
    // two idle workers, a third quick job starts a thread.
    if (queue_.size() > idle_) {
      ++threads_;
      lk.unlock();
      std::thread([this] {
        ensure_signal_stack();  // a worker's overflow still reaches the crash handler
        work();
      }).detach();
    } else {
      lk.unlock();
      cv_.notify_one();
    }
  }

  std::size_t threads() {
    std::lock_guard lk(mu_);
    return threads_;
  }

  bool wait_quiet(std::chrono::steady_clock::duration timeout) {
    const std::size_t own = t_on_worker ? 1 : 0;
    std::unique_lock lk(mu_);
    return quiet_cv_.wait_for(lk, timeout,
                              [&] { return queue_.empty() && threads_ - idle_ <= own; });
  }

 private:
  void work() {
    t_on_worker = true;
    std::unique_lock lk(mu_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool got = cv_.wait_for(lk, kIdleLife, [&] { return !queue_.empty(); });
        --idle_;
        if (!got) {
          --threads_;
          quiet_cv_.notify_all();
          return;
        }
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      try {
        job();
      } catch (...) {
        // Jobs from spawn() catch their own exceptions; a raw job's are dropped.
      }
      // Destroys the captures while unlocked, since their destructors may call back into the pool,
      // and before the job is reported as ended.
      job = nullptr;
      lk.lock();
      quiet_cv_.notify_all();
    }
  }

  static constexpr auto kIdleLife = std::chrono::seconds(20);
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable quiet_cv_;  // a job ended or a worker left
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
};

Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void execute(std::function<void()> job) {
  pool().execute(std::move(job));
}

std::size_t worker_count() {
  return pool().threads();
}

bool wait_quiet(std::chrono::steady_clock::duration timeout) {
  return pool().wait_quiet(timeout);
}

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const Panic& p) {
    return p.fixed() ? p.message() : std::string("Panic in async function");
  } catch (const AppError& a) {
    return a.text();
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "Panic in async function";
  }
}

bool sleep_until(std::chrono::steady_clock::time_point t, std::stop_token st) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  // The predicate never holds, so the wait ends only at `t` or on a stop; a stop that coincides
  // with the deadline still gives false.
  return !cv.wait_until(lk, st, t, [] { return false; }) && !st.stop_requested();
}

bool sleep_for(std::chrono::steady_clock::duration d, std::stop_token st) {
  return sleep_until(std::chrono::steady_clock::now() + d, std::move(st));
}

PeriodicTimer::PeriodicTimer(std::chrono::steady_clock::duration period, std::function<bool()> tick)
    : runner_(std::make_shared<std::atomic<std::thread::id>>()),
      task_(spawn([period, tick = std::move(tick), runner = runner_](std::stop_token st) {
        // Lets stop() recognise a call from inside the tick, where joining would wait for itself.
        runner->store(std::this_thread::get_id());
        auto next = std::chrono::steady_clock::now() + period;
        while (sleep_until(next, st)) {
          if (!tick()) return;
          // With a 100 ms period, a tick due at 100 that ends at 350 is followed by one at once,
          // then one due at 450.
          next += period;
          auto now = std::chrono::steady_clock::now();
          if (next < now) next = now;  // late ticks are not made up in a burst
        }
      })) {}

}  // namespace quire::runtime
