// The process ends while background work still runs: a worker naming a novel's cache file
// (an MD5 digest) as the process exits must not crash it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "cache/data_dir.h"

namespace quire {
namespace {

TEST(ProcessExit, ADigestInFlightDoesNotCrashTheExit) {
  for (int run = 0; run < 50; ++run) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::atomic<bool> started{false};
      std::thread([&] {
        for (;;) {
          (void)cache::md5_hex("https://example.invalid/book/1");
          started = true;
        }
      }).detach();
      while (!started) std::this_thread::yield();
      std::exit(0);  // the worker keeps hashing through the exit handlers
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "run " << run << ": died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace quire
