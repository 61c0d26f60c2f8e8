#include "app/start_app.h"

#include "app/app.h"
#include "app/terminal_session.h"
#include "cache/data_dir.h"

namespace quire::app {

void run_render_loop(kit::term::Terminal& terminal, kit::term::EventSource& events,
                     const cli::CliArgs& args) {
  run_app(terminal, events, args.command);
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
