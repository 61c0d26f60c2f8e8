#pragma once
// For tests that drive components through a TestDriver: waiting for quiet (no runtime task
// queued or running, nothing posted to the loop) before the things that work refers to
// are taken down.
#include <chrono>

#include "kit/ui/test_driver.h"
#include "support/temp_home.h"

namespace quire::test_support {

// Until `timeout`: waits for the runtime's tasks to end and runs what they posted to the
// driver's loop, until no task is left and a turn of the loop finds nothing to run. True
// when that came before the timeout.
bool wait_for_quiet(kit::ui::TestDriver& driver,
                    std::chrono::steady_clock::duration timeout = std::chrono::seconds(5));

// Waits for quiet when it goes out of scope, and fails the test when quiet does not come.
// Declared after what the late work touches (the home folder, the contexts, the stored
// records) it is destroyed before them. Components that cancel their work only when they
// are destroyed must be gone first: test-body locals, or members declared after this.
class QuietAtExit {
 public:
  explicit QuietAtExit(kit::ui::TestDriver& driver,
                       std::chrono::steady_clock::duration timeout = std::chrono::seconds(5))
      : driver_(driver), timeout_(timeout) {}
  ~QuietAtExit();
  QuietAtExit(const QuietAtExit&) = delete;
  QuietAtExit& operator=(const QuietAtExit&) = delete;

 private:
  kit::ui::TestDriver& driver_;
  std::chrono::steady_clock::duration timeout_;
};

// The smallest UI fixture: a private home, a driver, and quiet before either goes.
struct UiFixture {
  explicit UiFixture(int width = 80, int height = 24) : driver(width, height) {}

  TempHome home;  // first: HOME is set before anything else is made
  kit::ui::TestDriver driver;
  QuietAtExit quiet{driver};  // last: destroyed first
};

}  // namespace quire::test_support
