// A stack overflow inside the interface still gives the terminal back: the crash handler
// runs on a stack of its own. The interface runs in a child on a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/terminal_session.h"
#include "runtime/runtime.h"

namespace quire {
namespace {

// Deep enough to overflow the stack; the volatile array keeps each frame.
volatile int g_limit = 1 << 30;
[[gnu::noinline]] int recurse(int n) {
  volatile char frame[512];
  frame[0] = static_cast<char>(n);
  if (n >= g_limit) return frame[0];
  return recurse(n + 1) + frame[0];
}

// On the interface's own thread, or on a worker of the runtime.
void overflow_restores_the_terminal(bool on_worker) {
  char home[] = "/tmp/quire-overflow-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  int master = -1;
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HOME", home, 1);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    rlimit stack{8 << 20, 8 << 20};
    setrlimit(RLIMIT_STACK, &stack);
    app::with_terminal([on_worker](kit::term::Terminal& t, kit::term::EventSource&) {
      t.hide_cursor();
      (void)t.flush();
      (void)!write(t.output_fd(), "READY", 5);
      // Waits for the parent to have seen raw mode, then overflows.
      char c;
      while (read(STDIN_FILENO, &c, 1) != 1) {
      }
      if (on_worker) std::exit(runtime::spawn([] { return recurse(0); }).join().value_or(0));
      std::exit(recurse(0));
    });
    _exit(0);
  }
  std::string output;
  termios raw{}, restored{};
  bool sent = false;
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) output.append(buf, n);
    }
    if (!sent && output.find("READY") != std::string::npos) {
      tcgetattr(master, &raw);
      (void)!write(master, "x", 1);
      sent = true;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      // What it wrote last is still in the terminal.
      while (poll(&p, 1, 100) > 0) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, n);
      }
      break;
    }
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  tcgetattr(master, &restored);
  close(master);
  std::filesystem::remove_all(home);
  ASSERT_TRUE(ended) << "the child hung: " << ::testing::PrintToString(output);
  ASSERT_TRUE(sent);
  EXPECT_FALSE(raw.c_lflag & ICANON) << "the interface was not in raw mode";
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_TRUE(restored.c_lflag & ICANON);
  EXPECT_TRUE(restored.c_lflag & ECHO);
  const auto enter = output.find("\x1b[?1049h"), leave = output.find("\x1b[?1049l");
  ASSERT_NE(enter, std::string::npos);
  EXPECT_NE(leave, std::string::npos) << "the alternate screen was not left";
  EXPECT_LT(enter, leave);
  const auto show = output.rfind("\x1b[?25h");
  EXPECT_TRUE(show != std::string::npos && show > output.find("\x1b[?25l"))
      << "the cursor was left hidden";
}

TEST(StackOverflow, TheTerminalIsRestoredBeforeTheProcessDies) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer takes a stack overflow itself and ends with its report";
#endif
  for (bool on_worker : {false, true}) {
    SCOPED_TRACE(on_worker ? "on a worker" : "on the interface's thread");
    overflow_restores_the_terminal(on_worker);
  }
}

}  // namespace
}  // namespace quire
