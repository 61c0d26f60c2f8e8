#include "app/start_app.h"

#include "app/app.h"
#include "app/terminal_session.h"
#include "cache/data_dir.h"
#include "kit/ui/loop.h"
#include "runtime/runtime.h"

namespace quire::app {

void run_render_loop(kit::term::Terminal& terminal, kit::term::EventSource& events,
                     const cli::CliArgs& args) {
  kit::ui::Loop loop;
  // Last of all, also when the loop ends by an exception: the pages' tasks were cancelled
  // with them; let them return before the process goes on to exit.
  struct WaitForTasks {
    ~WaitForTasks() { runtime::wait_quiet(std::chrono::seconds(2)); }
  } wait_for_tasks;
  {
    App app(loop, args.command);
    // The terminal is given back before the element tree is disposed of (saving files,
    // ending background work), also when the loop ends by an exception.
    RestoreOnExit restore_first(terminal);
    loop.run(app, terminal, events);
    app.release();
  }
  // What the pages posted on their way out: a reading page that could not save the
  // reading position posts the panic that ends the program.
  loop.run_pending();
}

Result<void> start_app(const std::vector<std::string>& args) {
  cli::CliArgs cli = cli::parse_cli(args);
  if (cli.command && std::holds_alternative<cli::Clear>(*cli.command)) return cache::clear();
  with_terminal([&](kit::term::Terminal& terminal, kit::term::EventSource& events) {
    run_render_loop(terminal, events, cli);
  });
  return {};
}

}  // namespace quire::app
