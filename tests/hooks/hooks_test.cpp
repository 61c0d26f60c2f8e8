/*
 * Checks two hooks against a test driver: one tracks a background load with a delayed loading
 * indicator, the other delays an effect until its values stop changing. Tests move time by calling
 * advance() and use wait_until() where a load has to finish first. The debounce hook is called
 * once per simulated draw, and the effect object passed to it carries the earlier values and the
 * running wait from one draw to the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hooks/debounce_effect.h"
#include "hooks/init_state.h"
#include "kit/ui/test_driver.h"

namespace quire::hooks {
namespace {

using namespace std::chrono_literals;
using kit::ui::TestDriver;

TEST(UseInitState, AQuickLoadNeverShowsTheIndicator) {
  TestDriver d;
  auto state = use_init_state(d.loop(), [] { return Result<int>(5); });
  EXPECT_FALSE(state.loading());
  ASSERT_TRUE(d.wait_until([&] { return state.done(); }));
  EXPECT_FALSE(state.loading());
  EXPECT_EQ(state.value(), 5);
  d.advance(1s);  // the delay timer was stopped with the load
  EXPECT_FALSE(state.loading());
}

TEST(UseInitState, ASlowLoadShowsTheIndicatorFrom200MillisecondsUntilItEnds) {
  TestDriver d;
  // The loader spins on this flag while the test body goes on, so the two run on different threads
  // and the flag has to be atomic.
  std::atomic<bool> release{false};
  auto state = use_init_state(d.loop(), [&]() -> Result<std::string> {
    while (!release) std::this_thread::sleep_for(1ms);
    return std::string("loaded");
  });
  // Stops one millisecond short of the limit, so the next advance checks the exact boundary:
  // hidden at 199, shown at 200.
  d.advance(199ms);
  EXPECT_FALSE(state.loading());
  d.advance(1ms);
  EXPECT_TRUE(state.loading());
  EXPECT_FALSE(state.value().has_value());
  release = true;
  ASSERT_TRUE(d.wait_until([&] { return state.done(); }));
  EXPECT_FALSE(state.loading());
  EXPECT_EQ(state.value(), "loaded");
}

TEST(UseInitState, AFailureIsKeptAsTheError) {
  TestDriver d;
  auto state = use_init_state(d.loop(), [] { return Result<int>(fail(AppError::io("磁盘错误"))); });
  ASSERT_TRUE(d.wait_until([&] { return state.done(); }));
  ASSERT_TRUE(state.error().has_value());
  EXPECT_EQ(state.error()->text(), "磁盘错误");
  EXPECT_FALSE(state.value().has_value());
  EXPECT_FALSE(state.loading());
}

TEST(UseDebounceEffect, RunsOnceAWaitAfterTheLastChange) {
  TestDriver d;
  std::vector<long long> runs;
  const auto start = d.loop().now();
  auto ms_since_start = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d.loop().now() - start).count();
  };
  // With the last two flags false and true, the effect runs after the wait; the next test swaps
  // them and it runs at once.
  DebounceEffect effect(d.loop(), [&] { runs.push_back(ms_since_start()); }, 1s, false, true);
  int value = 0;
  use_debounce_effect(effect, value);  // the first draw starts a wait too
  for (int i = 0; i < 3; ++i) {
    d.advance(300ms);
    ++value;
    use_debounce_effect(effect, value);
    use_debounce_effect(effect, value);  // redraws with the same values change nothing
  }
  // The last change came at 3 x 300 = 900 ms and restarted the one-second wait, so 1899 ms is
  // still quiet and the run lands on 1900.
  d.advance(999ms);
  EXPECT_TRUE(runs.empty());
  d.advance(1ms);
  EXPECT_EQ(runs, (std::vector<long long>{1900}));
  d.advance(5s);
  EXPECT_EQ(runs.size(), 1u);
}

TEST(UseDebounceEffect, LeadingRunsAtOnceAndNotAgainWhilePending) {
  TestDriver d;
  int runs = 0;
  DebounceEffect effect(d.loop(), [&] { ++runs; }, 1s, true, false);
  use_debounce_effect(effect, 1);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(effect.pending());
  d.advance(500ms);
  use_debounce_effect(effect, 2);
  EXPECT_EQ(runs, 1);  // still pending from the first change
  // This reaches 1500 ms, a full wait after the second change. That change gets no run of its own,
  // so the third one brings the count to 2, not 3.
  d.advance(1s);
  EXPECT_FALSE(effect.pending());
  use_debounce_effect(effect, 3);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace quire::hooks
