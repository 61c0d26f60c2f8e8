#pragma once
// Takes the terminal over for the length of a body and gives it back on every way out.
#include <functional>
#include <string>

#include "kit/term/terminal.h"

namespace quire::app {

// Installs the chained process-wide panic handler (std::terminate, fatal and ending
// signals), switches to raw mode and the alternate screen, starts the console-event
// source, runs `body`, then restores the terminal and shows the cursor.
//
// An exception leaving `body` is a panic: the terminal is restored first, then the
// message goes to the error stream, then the exception is rethrown as a quire::Panic.
// A terminal that cannot be set up is the panic "failed to initialize terminal".
void with_terminal(const std::function<void(kit::term::Terminal&, kit::term::EventSource&)>& body);

// Writes a panic message to the error stream the way the default handler does.
void print_panic(const std::string& message);

// Restores the terminal when it goes out of scope, on a normal end and on an exception
// alike (a failure goes to the error stream). Declared after what the interface built, it
// gives the terminal back before that is disposed of.
class RestoreOnExit {
 public:
  explicit RestoreOnExit(kit::term::Terminal& terminal) : terminal_(terminal) {}
  ~RestoreOnExit();
  RestoreOnExit(const RestoreOnExit&) = delete;
  RestoreOnExit& operator=(const RestoreOnExit&) = delete;

 private:
  kit::term::Terminal& terminal_;
};

}  // namespace quire::app
