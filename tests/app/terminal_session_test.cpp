// Runs the terminal session on a pseudo-terminal and checks what it leaves behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "app/start_app.h"
#include "app/terminal_session.h"

namespace quire::app {
namespace {

enum class Ending {
  CtrlC,
  Throw,
  Signal,
  IgnoredHangup,
  HangUp,
  BrokenOutput,
  DisposeQuit,
  DisposeThrow,
  SignalDispose,
  SignalStuck
};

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

// A body that hides the cursor, answers p with "PING", returns on q or Ctrl+C and throws
// on x. It draws nothing else, so only keys can end it.
void key_loop(kit::term::Terminal& t, kit::term::EventSource& events) {
  t.hide_cursor();
  (void)t.flush();
  for (;;) {
    auto e = events.next();
    if (!e || e->kind != kit::term::Event::Kind::Key) continue;
    if (e->key.is('x')) throw std::runtime_error("boom inside the loop");
    if (e->key.is('q') || e->key.is_ctrl_c()) return;
    if (e->key.is('p')) {
      t.write("PING");
      (void)t.flush();
    }
  }
}

// Child side: take the terminal over, end as the case says, then report.
[[noreturn]] void child(Ending ending, const std::string& home) {
  setenv("HOME", home.c_str(), 1);  // the interface's data stays in the test's folder
  if (ending == Ending::IgnoredHangup || ending == Ending::HangUp) std::signal(SIGHUP, SIG_IGN);
  if (ending == Ending::BrokenOutput) std::signal(SIGPIPE, SIG_IGN);  // as in Node
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  const int real_stdout = dup(STDOUT_FILENO);
  termios before{};
  tcgetattr(STDIN_FILENO, &before);
  bool panicked = false;
  try {
    with_terminal([&](kit::term::Terminal& t, kit::term::EventSource& events) {
      std::fputs("held-back note\n", stderr);
      switch (ending) {
        case Ending::CtrlC:
          run_render_loop(t, events, {});
          return;
        case Ending::BrokenOutput: {
          // The screen goes away under the interface: every later write fails.
          int p[2];
          if (pipe(p) != 0) _exit(3);
          close(p[0]);
          dup2(p[1], t.output_fd());
          close(p[1]);
          run_render_loop(t, events, {});
          return;
        }
        case Ending::DisposeQuit:
        case Ending::DisposeThrow:
        case Ending::SignalDispose: {
          // What the interface built is disposed of only after the terminal is back (and
          // also when an ending signal stops it: the pages save there).
          struct Tree {
            ~Tree() { (void)!write(STDOUT_FILENO, "DISPOSED", 8); }
          } tree;
          RestoreOnExit restore_first(t);
          key_loop(t, events);
          return;
        }
        case Ending::SignalStuck:
          // An interface that never takes the request to end.
          t.hide_cursor();
          (void)t.flush();
          for (;;) pause();
        default:
          key_loop(t, events);
      }
    });
  } catch (const Panic& p) {
    panicked = true;
    dup2(real_stdout, STDOUT_FILENO);
    std::printf("PANIC[%s]\n", p.message().c_str());
  }
  dup2(real_stdout, STDOUT_FILENO);
  termios after{};
  tcgetattr(STDIN_FILENO, &after);
  std::printf("MODES[%s] PANICKED[%d]\n", same_modes(before, after) ? "same" : "changed", panicked);
  std::fflush(stdout);
  _exit(panicked ? 1 : 0);
}

// What the parent does once the output holds `when` (searched after the previous match).
struct Step {
  std::string when;
  std::function<void(pid_t child, int& master, PtyRun& run)> act;
};

void send(int master, const char* bytes) {
  (void)!write(master, bytes, std::strlen(bytes));
}

void record_raw(int master, PtyRun& r) {
  tcgetattr(master, &r.raw);
}

std::vector<Step> script(Ending ending, int sig) {
  switch (ending) {
    case Ending::CtrlC:
      return {{"\x1b[?1049h", [](pid_t, int& m, PtyRun& r) {
                 record_raw(m, r);
                 send(m, "\x03");
               }}};
    case Ending::Throw:
      return {{"\x1b[?25l", [](pid_t, int& m, PtyRun& r) {
                 record_raw(m, r);
                 send(m, "x");
               }}};
    case Ending::Signal:
      return {{"\x1b[?25l", [sig](pid_t c, int& m, PtyRun& r) {
                 record_raw(m, r);
                 kill(c, sig);
               }}};
    case Ending::SignalDispose:
      return {{"\x1b[?25l", [sig](pid_t c, int&, PtyRun&) { kill(c, sig); }}};
    case Ending::SignalStuck:
      // The first signal asks; the second, a moment later, does not wait (unless it is a
      // hang-up); a SIGTERM after them ends what is left.
      return {{"\x1b[?25l", [sig](pid_t c, int& m, PtyRun& r) {
                 record_raw(m, r);
                 kill(c, sig);
                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
                 kill(c, sig);
                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
                 kill(c, SIGTERM);
               }}};
    case Ending::IgnoredHangup:
      // The hang-up signal comes first; the key after it shows the loop still runs.
      return {{"\x1b[?25l",
               [](pid_t c, int& m, PtyRun&) {
                 kill(c, SIGHUP);
                 send(m, "p");
               }},
              {"PING", [](pid_t, int& m, PtyRun& r) {
                 record_raw(m, r);
                 send(m, "q");
               }}};
    case Ending::HangUp:
      return {{"\x1b[?25l", [](pid_t, int& m, PtyRun&) {
                 close(m);
                 m = -1;
               }}};
    case Ending::BrokenOutput:
      return {};
    case Ending::DisposeQuit:
      return {{"\x1b[?25l", [](pid_t, int& m, PtyRun&) { send(m, "q"); }}};
    case Ending::DisposeThrow:
      return {{"\x1b[?25l", [](pid_t, int& m, PtyRun&) { send(m, "x"); }}};
  }
  return {};
}

PtyRun run_on_pty(Ending ending, int sig = 0) {
  int master = -1;
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  char home[] = "/tmp/quire-session-XXXXXX";
  if (!mkdtemp(home)) return {};
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) child(ending, home);
  PtyRun run;
  std::vector<Step> steps = script(ending, sig);
  std::size_t step = 0, searched = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (master < 0) {
      // The terminal is closed: only the child's end is left to see.
      if (waitpid(pid, &run.status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // the child closed the terminal
      run.output.append(buf, n);
    }
    if (step < steps.size()) {
      auto at = run.output.find(steps[step].when, searched);
      if (at != std::string::npos) {
        searched = at + steps[step].when.size();
        steps[step++].act(pid, master, run);
      }
    }
  }
  if (!exited && waitpid(pid, &run.status, WNOHANG) != pid) {
    kill(pid, SIGKILL);  // hung: the case fails on its status
    waitpid(pid, &run.status, 0);
  }
  if (master >= 0) {
    tcgetattr(master, &run.restored);
    close(master);
  }
  std::filesystem::remove_all(home);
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
  auto hide = at(r.output, "\x1b[?25l");
  auto show = r.output.rfind("\x1b[?25h");
  ASSERT_NE(show, std::string::npos);
  EXPECT_GT(show, hide) << "the cursor was left hidden";
  EXPECT_LT(leave, at(r.output, "held-back note"));
  at(r.output, "PANIC[boom inside the loop]");
  at(r.output, "MODES[same] PANICKED[1]");
}

TEST(TerminalSession, IgnoredHangupSignalLeavesTheInterfaceRunning) {
  PtyRun r = run_on_pty(Ending::IgnoredHangup);
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_FALSE(r.raw.c_lflag & ICANON) << "the terminal was restored under the running interface";
  EXPECT_LT(at(r.output, "PING"), at(r.output, "\x1b[?1049l"));
  at(r.output, "MODES[same] PANICKED[0]");
}

TEST(TerminalSession, ClosedTerminalEndsTheInterface) {
  // The terminal goes away while the hang-up signal is ignored: no key can arrive any more.
  PtyRun r = run_on_pty(Ending::HangUp);
  ASSERT_TRUE(WIFEXITED(r.status)) << "the interface kept waiting for a terminal that is gone";
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << "the interface did not end as by Ctrl+C";
}

TEST(TerminalSession, TerminalIsBackBeforeTheInterfaceIsDisposedOf) {
  for (Ending e : {Ending::DisposeQuit, Ending::DisposeThrow}) {
    PtyRun r = run_on_pty(e);
    ASSERT_TRUE(WIFEXITED(r.status));
    auto disposed = at(r.output, "DISPOSED");
    EXPECT_LT(at(r.output, "\x1b[?1049l"), disposed);
    EXPECT_LT(at(r.output, "held-back note"), disposed);
    at(r.output, e == Ending::DisposeQuit ? "PANICKED[0]" : "PANICKED[1]");
  }
}

TEST(TerminalSession, OutputFailuresAreReportedAfterTheRestore) {
  // Standard output breaks while the interface runs: the frame, the restore and the cursor
  // all fail; each failure is reported once the error stream is given back.
  PtyRun r = run_on_pty(Ending::BrokenOutput);
  ASSERT_TRUE(WIFEXITED(r.status));
  auto restore = at(r.output, "Failed to restore terminal: Broken pipe (os error 32)\r\n");
  auto cursor = at(r.output, "Failed to show the cursor: Broken pipe (os error 32)\r\n");
  auto panic = at(r.output, "Failed to draw the terminal\r\n");
  EXPECT_LT(restore, cursor);
  EXPECT_LT(restore, panic);
  at(r.output, "PANIC[Failed to draw the terminal]");
  at(r.output, "MODES[same] PANICKED[1]");
}

TEST(TerminalSession, EndingSignalRestoresTerminalBeforeTheProcessDies) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGSEGV}) {
    SCOPED_TRACE(strsignal(sig));
    PtyRun r = run_on_pty(Ending::Signal, sig);
    EXPECT_FALSE(r.raw.c_lflag & ICANON) << "the interface was not in raw mode";
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), sig);
    EXPECT_TRUE(r.restored.c_lflag & ICANON);
    EXPECT_TRUE(r.restored.c_lflag & ECHO);
    auto enter = at(r.output, "\x1b[?1049h");
    auto leave = at(r.output, "\x1b[?1049l");
    EXPECT_LT(enter, leave);
    auto show = r.output.rfind("\x1b[?25h");
    EXPECT_TRUE(show != std::string::npos && show > at(r.output, "\x1b[?25l"))
        << "the cursor was left hidden";
    at(r.output, "held-back note");
  }
}

TEST(TerminalSession, EndingSignalLetsTheInterfaceFinishThenEndsTheProcess) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    PtyRun r = run_on_pty(Ending::SignalDispose, sig);
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), sig);
    EXPECT_LT(at(r.output, "\x1b[?1049l"), at(r.output, "DISPOSED"));
    EXPECT_TRUE(r.restored.c_lflag & ICANON);
  }
}

TEST(TerminalSession, ASecondEndingSignalDoesNotWaitForTheInterface) {
  // A repeated hang-up is the same request again: only the SIGTERM after it ends the process.
  for (auto [sig, ends_by] : {std::pair{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGHUP, SIGTERM}}) {
    SCOPED_TRACE(strsignal(sig));
    PtyRun r = run_on_pty(Ending::SignalStuck, sig);
    EXPECT_FALSE(r.raw.c_lflag & ICANON) << "the interface was not in raw mode";
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), ends_by) << "the process was killed by the test's time-out";
    EXPECT_TRUE(r.restored.c_lflag & ICANON);
    EXPECT_TRUE(r.restored.c_lflag & ECHO);
    at(r.output, "\x1b[?1049l");
  }
}

}  // namespace
}  // namespace quire::app
