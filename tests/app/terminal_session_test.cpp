// Runs the terminal session on a pseudo-terminal and checks what it leaves behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "app/start_app.h"
#include "app/terminal_session.h"

namespace quire::app {
namespace {

enum class Ending { CtrlC, Throw, Signal };

struct PtyRun {
  std::string output;  // everything the child wrote to the terminal
  int status = -1;
  termios raw{};       // the terminal's modes while the interface ran
  termios restored{};  // and after the child ended
};

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Child side: take the terminal over, end by Ctrl+C or by an exception, then report.
[[noreturn]] void child(Ending ending) {
  termios before{};
  tcgetattr(STDIN_FILENO, &before);
  bool panicked = false;
  try {
    with_terminal([&](kit::term::Terminal& t, kit::term::EventSource& events) {
      std::fputs("held-back note\n", stderr);
      if (ending == Ending::CtrlC) {
        run_render_loop(t, events, {});
        return;
      }
      t.hide_cursor();
      (void)t.flush();
      for (;;) {
        auto e = events.next();
        if (e && e->kind == kit::term::Event::Kind::Key && e->key.is('x'))
          throw std::runtime_error("boom inside the loop");
      }
    });
  } catch (const Panic& p) {
    panicked = true;
    std::printf("PANIC[%s]\n", p.message().c_str());
  }
  termios after{};
  tcgetattr(STDIN_FILENO, &after);
  std::printf("MODES[%s] PANICKED[%d]\n", same_modes(before, after) ? "same" : "changed", panicked);
  std::fflush(stdout);
  _exit(0);
}

PtyRun run_on_pty(Ending ending) {
  int master = -1;
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) child(ending);
  PtyRun run;
  bool sent = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // the child closed the terminal
      run.output.append(buf, n);
    }
    // The first frame hides the cursor: by then the body has started.
    const char* ready = ending == Ending::Signal ? "\x1b[?25l" : "\x1b[?1049h";
    if (!sent && run.output.find(ready) != std::string::npos) {
      tcgetattr(master, &run.raw);
      if (ending == Ending::Signal) {
        kill(pid, SIGTERM);
      } else {
        (void)!write(master, ending == Ending::CtrlC ? "\x03" : "x", 1);
      }
      sent = true;
    }
  }
  waitpid(pid, &run.status, 0);
  tcgetattr(master, &run.restored);
  close(master);
  return run;
}

std::size_t at(const std::string& s, const std::string& what) {
  auto p = s.find(what);
  EXPECT_NE(p, std::string::npos) << "missing " << ::testing::PrintToString(what) << " in "
                                  << ::testing::PrintToString(s);
  return p;
}

TEST(TerminalSession, CtrlCEndsLoopAndRestoresEverything) {
  PtyRun r = run_on_pty(Ending::CtrlC);
  ASSERT_TRUE(WIFEXITED(r.status));
  auto enter = at(r.output, "\x1b[?1049h");
  auto hide = at(r.output, "\x1b[?25l");
  auto leave = at(r.output, "\x1b[?1049l");
  auto note = at(r.output, "held-back note");
  auto show = r.output.rfind("\x1b[?25h");
  ASSERT_NE(show, std::string::npos);
  EXPECT_LT(enter, hide);
  EXPECT_LT(hide, leave);
  EXPECT_LT(leave, note) << "error-stream text reached the screen before the restore";
  EXPECT_GT(show, hide);
  at(r.output, "MODES[same] PANICKED[0]");
}

TEST(TerminalSession, ExceptionInLoopRestoresThenPrintsMessage) {
  PtyRun r = run_on_pty(Ending::Throw);
  ASSERT_TRUE(WIFEXITED(r.status));
  auto leave = at(r.output, "\x1b[?1049l");
  auto msg = at(r.output, "boom inside the loop");
  EXPECT_LT(leave, msg) << "the message came before the terminal was restored";
  at(r.output, "PANIC[boom inside the loop]");
  at(r.output, "MODES[same] PANICKED[1]");
}

TEST(TerminalSession, EndingSignalRestoresTerminalBeforeTheProcessDies) {
  PtyRun r = run_on_pty(Ending::Signal);
  EXPECT_FALSE(r.raw.c_lflag & ICANON) << "the interface was not in raw mode";
  ASSERT_TRUE(WIFSIGNALED(r.status));
  EXPECT_EQ(WTERMSIG(r.status), SIGTERM);
  EXPECT_TRUE(r.restored.c_lflag & ICANON);
  EXPECT_TRUE(r.restored.c_lflag & ECHO);
  auto enter = at(r.output, "\x1b[?1049h");
  auto leave = at(r.output, "\x1b[?1049l");
  EXPECT_LT(enter, leave);
  at(r.output, "held-back note");
}

}  // namespace
}  // namespace quire::app
