#include "app/terminal_session.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "runtime/runtime.h"
#include "runtime/signal_stack.h"

namespace quire::app {
namespace {

using kit::term::emergency_restore;

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                            SIGBUS,  SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[NSIG];
std::terminate_handler g_previous_terminate = nullptr;

// An ending signal taken as a request to end: the interface ends as by Ctrl+C (pages
// save the reading position), then the signal is raised again once the terminal is back.
volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_in_session = 0;  // between the handler's installation and removal

bool is_ending(int sig) {
  return sig == SIGTERM || sig == SIGHUP || sig == SIGINT;
}

// Restores the terminal, then hands the signal to whoever had it before us. The first
// ending signal while the interface runs only asks it to end; a second one does not wait,
// except a hang-up (the kernel and the shell both send one when a terminal closes).
void on_signal(int sig) {
  if (is_ending(sig) && g_in_session) {
    if (g_end_signal == 0) {
      g_end_signal = sig;
      if (kit::term::request_end_from_signal()) return;
    } else if (sig == SIGHUP) {
      return;
    }
  }
  emergency_restore();
  ::sigaction(sig, &g_previous[sig], nullptr);
  ::raise(sig);
}

void on_terminate() {
  emergency_restore();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// The handler is installed at every set-up and chains to the one installed before it.
void install_panic_handler() {
  static std::mutex mu;
  std::lock_guard lk(mu);
  runtime::ensure_signal_stack();
  kit::term::prepare_end_requests();
  g_end_signal = 0;
  g_in_session = 1;
  g_previous_terminate = std::set_terminate(on_terminate);
  if (g_previous_terminate == on_terminate) g_previous_terminate = nullptr;
  for (int sig : kSignals) {
    struct sigaction old{};
    ::sigaction(sig, nullptr, &old);
    // A signal the process ignores (nohup, a background job) does not end it: leave it be.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Ending signals keep the handler: a second one ends the process at once.
    sa.sa_flags = SA_ONSTACK | (is_ending(sig) ? SA_NODEFER : SA_RESETHAND | SA_NODEFER);
    ::sigaction(sig, &sa, nullptr);
    if (old.sa_handler != on_signal) g_previous[sig] = old;
  }
}

void uninstall_panic_handler() {
  static std::mutex mu;
  std::lock_guard lk(mu);
  g_in_session = 0;
  for (int sig : kSignals) {
    struct sigaction cur{};
    ::sigaction(sig, nullptr, &cur);
    if (cur.sa_handler == on_signal) ::sigaction(sig, &g_previous[sig], nullptr);
  }
  if (std::get_terminate() == on_terminate) std::set_terminate(g_previous_terminate);
}

void report(const char* what, const std::string& error) {
  std::string line = std::string(what) + " " + error + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void print_panic(const std::string& message) {
  std::string line = "quire panicked: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

RestoreOnExit::~RestoreOnExit() {
  if (auto err = terminal_.restore()) report("Failed to restore terminal:", *err);
}

void with_terminal(const std::function<void(kit::term::Terminal&, kit::term::EventSource&)>& body) {
  install_panic_handler();
  auto opened = kit::term::Terminal::open();
  if (!opened) {
    uninstall_panic_handler();
    const std::string msg = "failed to initialize terminal";
    print_panic(msg);
    throw Panic(msg);
  }
  std::unique_ptr<kit::term::Terminal> terminal = std::move(*opened);
  std::exception_ptr failure;
  {
    kit::term::EventSource events(terminal->input_fd(), terminal->output_fd());
    try {
      body(*terminal, events);
    } catch (...) {
      failure = std::current_exception();
    }
    if (auto err = terminal->restore()) report("Failed to restore terminal:", *err);
  }  // the event source's thread ends here
  if (terminal->cursor_hidden()) {
    terminal->show_cursor();
    if (auto err = terminal->flush()) report("Failed to show the cursor:", *err);
  }
  terminal.reset();
  uninstall_panic_handler();
  const int end_signal = g_end_signal;
  g_end_signal = 0;
  if (!failure) {
    // The interface ended because of this signal: it now takes its course.
    if (end_signal) ::raise(end_signal);
    return;
  }
  std::string msg = runtime::describe_exception(failure);
  bool fixed = true;
  try {
    std::rethrow_exception(failure);
  } catch (const Panic& p) {
    fixed = p.fixed();
    msg = p.message();
  } catch (const std::exception& e) {
    fixed = false;
    msg = e.what();
  } catch (...) {
    fixed = false;
    msg = "Box<dyn Any>";
  }
  print_panic(msg);
  if (end_signal) ::raise(end_signal);
  throw Panic(msg, fixed);
}

}  // namespace quire::app
