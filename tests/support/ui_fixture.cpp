/*
 * Alternates between waiting for runtime tasks and running what they posted, because either can
 * create more of the other, until one turn finds neither.
 */
#include "support/ui_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/runtime.h"

namespace quire::test_support {

bool wait_for_quiet(kit::ui::TestDriver& driver, std::chrono::steady_clock::duration timeout) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Negative once the deadline has passed; the clamp makes that a wait of 0 ms, and otherwise
    // limits a wait to 50 ms so that posts get their turn.
    const auto left = deadline - std::chrono::steady_clock::now();
    // Tasks first: once none is left, nothing but the loop itself can post any more.
    const bool tasks_quiet =
        runtime::wait_quiet(std::clamp<std::chrono::steady_clock::duration>(left, 0ms, 50ms));
    const bool ran = driver.loop().run_pending();
    if (tasks_quiet && !ran) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

QuietAtExit::~QuietAtExit() {
  if (!wait_for_quiet(driver_, timeout_))
    ADD_FAILURE() << "tasks or posted work were still running when the fixture ended";
}

}  // namespace quire::test_support
