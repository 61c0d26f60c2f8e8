#pragma once
// The invocation of `run`: parse the command line, clear the data or run the interface.
#include <string>
#include <vector>

#include "cli/cli.h"
#include "kit/term/terminal.h"
#include "runtime/app_error.h"

namespace quire::app {

// Ends with success or an AppError; a panic leaves it as a quire::Panic exception.
// Help, version and usage errors end the process inside.
Result<void> start_app(const std::vector<std::string>& args);

// Draws and delivers events until the interface asks to quit or Ctrl+C arrives.
void run_render_loop(kit::term::Terminal& terminal, kit::term::EventSource& events,
                     const cli::CliArgs& args);

}  // namespace quire::app
