/*
 * Exercises the task runtime with real threads: results and errors of spawned tasks, cancellation,
 * completion callbacks, the periodic timer, the semaphore, the channel and waiting for jobs to
 * end. A stop request goes from cancel() through the task's stop_token to the sleep, acquire or
 * recv that is blocked on it. Scheduling is not predictable, so the tests force an order with
 * latches or poll a condition for a bounded number of short sleeps.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "runtime/channel.h"
#include "runtime/semaphore.h"

namespace quire::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, MoreBlockingTasksThanCoresAllFinish) {
  // Every task blocks until all of them have started: only a pool that grows gets there.
  const int n = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()) * 4);
  std::latch all_started(n);
  std::vector<Task<int>> tasks;
  for (int i = 0; i < n; ++i) {
    tasks.push_back(spawn([&all_started, i] {
      all_started.arrive_and_wait();
      return i;
    }));
  }
  for (int i = 0; i < n; ++i) {
    // Two layers are checked: the outer value is absent when the wait times out, and the inner one
    // is the task's own result.
    auto r = tasks[i].join_for(30s);
    ASSERT_TRUE(r.has_value()) << "task " << i << " never finished";
    EXPECT_EQ(r->value(), i);
  }
}

TEST(Runtime, ThrowingTaskBecomesTaskError) {
  struct Case {
    std::function<int()> body;
    std::string text;
  };
  // The text of a standard exception or an ordinary Panic is kept. A Panic built with false, or a
  // thrown value that is no exception class, gets the fixed text instead.
  const Case cases[] = {
      {[]() -> int { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {[]() -> int { throw Panic("save history failed"); }, "save history failed"},
      {[]() -> int { throw Panic("index out of bounds", false); }, "Panic in async function"},
      {[]() -> int { throw 42; }, "Panic in async function"},
  };
  for (const auto& c : cases) {
    auto r = spawn(c.body).join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Task);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(Runtime, ResultReturningTaskKeepsItsError) {
  // A returned Result is not nested in the task's own, so the error arrives with kind Io and not
  // as a Task error.
  auto r = spawn([]() -> Result<int> { return fail(AppError::io("gone")); }).join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  auto ok = spawn([]() -> Result<int> { return 7; }).join();
  EXPECT_EQ(ok.value(), 7);
}

TEST(Runtime, CancelledSleepReturnsAtOnce) {
  auto t = spawn([](std::stop_token st) { return sleep_for(1h, st); });
  // Gives the task time to enter the sleep. If the cancel still came first, the token would
  // already be stopped and the expected result would be the same.
  std::this_thread::sleep_for(20ms);
  t.cancel();
  auto r = t.join_for(5s);
  ASSERT_TRUE(r.has_value()) << "sleep did not notice the stop request";
  // false means the sleep was cut short, true that it ran its full time.
  EXPECT_FALSE(r->value());
  EXPECT_TRUE(sleep_for(1ms));
}

TEST(Runtime, OnDoneRunsForFinishedAndRunningTasks) {
  // The gate keeps the task unfinished until the first callback is registered, so that callback
  // has to be stored and run later.
  std::latch gate(1);
  auto t = spawn([&] {
    gate.wait();
    return 5;
  });
  std::atomic<int> seen{0};
  t.on_done([&](const Result<int>& r) { seen = r.value(); });
  EXPECT_EQ(seen, 0);
  gate.count_down();
  t.join();
  // join() may return before the callback has run, so its effect is polled for about half a
  // second.
  for (int i = 0; i < 100 && seen == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(seen, 5);
  int late = 0;
  // On a finished task the callback runs before on_done returns, which is why a plain int is
  // enough here.
  t.on_done([&](const Result<int>& r) { late = r.value(); });
  EXPECT_EQ(late, 5);
}

TEST(Runtime, PeriodicTimerTicksUntilStopped) {
  std::atomic<int> ticks{0};
  // The callback yields true for its first 999 ticks, far more than the three needed.
  PeriodicTimer timer(5ms, [&] { return ++ticks < 1000; });
  for (int i = 0; i < 400 && ticks < 3; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(ticks, 3);
  timer.stop();
  for (int i = 0; i < 100 && timer.running(); ++i) std::this_thread::sleep_for(5ms);
  int after = ticks;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks, after);
}

TEST(Runtime, StoppedTimerRunsNoTickAfterStopReturns) {
  // A tick that is running when the timer is stopped has ended by the time stop() returns,
  // so a timer destroyed with its owner never calls into it afterwards.
  std::atomic<bool> in_tick{false};
  std::atomic<int> ticks{0};
  {
    PeriodicTimer timer(1ms, [&] {
      in_tick = true;
      // The tick lasts 50ms and the poll below looks about every millisecond, so stop() is called
      // in the middle of it.
      std::this_thread::sleep_for(50ms);
      ++ticks;
      in_tick = false;
      return true;
    });
    for (int i = 0; i < 400 && !in_tick; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(in_tick);
    timer.stop();
    EXPECT_FALSE(in_tick) << "stop() returned while a tick was still running";
  }
  const int after = ticks;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks, after);
  // A tick may stop its own timer.
  std::atomic<int> own{0};
  PeriodicTimer* self = nullptr;
  // The first tick may start before self is assigned. The latch holds it back and also makes the
  // assignment visible to the timer's thread.
  std::latch made(1);
  PeriodicTimer timer(1ms, [&] {
    made.wait();
    ++own;
    // Called from inside the tick, stop() cannot wait for that tick to end, or it would wait for
    // itself.
    self->stop();
    return true;
  });
  self = &timer;
  made.count_down();
  for (int i = 0; i < 400 && timer.running(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(timer.running());
  // The callback returns true after stopping, and that must not start another tick.
  EXPECT_EQ(own, 1);
}

TEST(Semaphore, ServesWaitersInArrivalOrder) {
  Semaphore sem(0);
  std::mutex mu;
  std::vector<int> order;
  std::vector<Task<void>> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.push_back(spawn([&, i] {
      ASSERT_TRUE(sem.acquire(1));
      std::lock_guard lk(mu);
      order.push_back(i);
    }));
    // Wait until this waiter is queued before starting the next one.
    for (int k = 0; k < 1000 && sem.waiting() < static_cast<std::size_t>(i + 1); ++k)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(sem.waiting(), static_cast<std::size_t>(i + 1));
  }
  // One permit is released at a time, and the next waits until order has grown. Otherwise two
  // woken tasks could race for the mutex and be recorded out of turn.
  for (int i = 0; i < 5; ++i) {
    sem.release(1);
    for (int k = 0; k < 1000; ++k) {
      {
        std::lock_guard lk(mu);
        if (order.size() == static_cast<std::size_t>(i + 1)) break;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  for (auto& w : waiters) w.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Semaphore, LargeRequestAtHeadIsNotOvertaken) {
  Semaphore sem(1);
  auto big = spawn([&] { return sem.acquire(3); });
  for (int k = 0; k < 1000 && sem.waiting() < 1; ++k) std::this_thread::sleep_for(1ms);
  // A small request arriving later must wait behind the big one, even though a permit is free.
  EXPECT_FALSE(sem.try_acquire(1));
  // The free permit and the two released make the 3 that big wants, leaving 0.
  sem.release(2);
  EXPECT_TRUE(big.join().value());
  EXPECT_EQ(sem.available(), 0u);
}

TEST(Semaphore, CancelledWaitTakesNothingAndLetsNextWaiterIn) {
  Semaphore sem(0);
  auto first = spawn([&](std::stop_token st) { return sem.acquire(1, st); });
  for (int k = 0; k < 1000 && sem.waiting() < 1; ++k) std::this_thread::sleep_for(1ms);
  auto second = spawn([&] { return sem.acquire(1); });
  for (int k = 0; k < 1000 && sem.waiting() < 2; ++k) std::this_thread::sleep_for(1ms);
  first.cancel();
  EXPECT_FALSE(first.join().value());
  // This permit must go to second. If the cancelled waiter still held its place in the queue, the
  // join below would not return.
  sem.release(1);
  EXPECT_TRUE(second.join().value());
  EXPECT_EQ(sem.available(), 0u);
}

TEST(Channel, BoundedSendAndCancellableReceive) {
  Channel<int> ch(1);
  EXPECT_TRUE(ch.try_send(1));
  EXPECT_FALSE(ch.try_send(2));  // full
  auto sender = spawn([&] { return ch.send(2); });
  // The timeout shows that send is blocked on the full channel; the recv below makes the room it
  // needs.
  EXPECT_FALSE(sender.join_for(20ms).has_value());  // waits for room
  EXPECT_EQ(ch.recv(), 1);
  EXPECT_TRUE(sender.join().value());
  EXPECT_EQ(ch.recv(), 2);

  auto receiver = spawn([&](std::stop_token st) { return ch.recv(st); });
  std::this_thread::sleep_for(10ms);
  receiver.cancel();
  auto r = receiver.join_for(5s);
  ASSERT_TRUE(r.has_value());
  // The task did finish, but its value is an empty optional because the receive was cancelled.
  EXPECT_FALSE(r->value().has_value());

  ch.try_send(9);
  ch.close();
  EXPECT_EQ(ch.recv(), 9);  // queued values survive closing
  EXPECT_FALSE(ch.recv().has_value());
  // After closing, send gives up at once instead of waiting for room.
  EXPECT_FALSE(ch.send(1));
}

}  // namespace
}  // namespace quire::runtime

namespace quire::runtime {
namespace {

TEST(Runtime, WaitQuietReturnsOnceTheRunningJobsHaveEnded) {
  auto sleeper = spawn([](std::stop_token st) { sleep_for(std::chrono::seconds(30), st); });
  EXPECT_FALSE(wait_quiet(std::chrono::milliseconds(50)));  // still sleeping
  sleeper.cancel();
  EXPECT_TRUE(wait_quiet(std::chrono::seconds(5)));
  EXPECT_TRUE(sleeper.ready());
  // From inside a job, that job itself does not count.
  auto inner = spawn([] { return wait_quiet(std::chrono::seconds(5)); });
  auto r = inner.join();
  ASSERT_TRUE(r);
  // If the job counted itself, the wait would time out and give false.
  EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace quire::runtime
