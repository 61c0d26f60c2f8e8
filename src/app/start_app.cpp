#include "app/start_app.h"

#include "app/terminal_session.h"
#include "cache/data_dir.h"

namespace quire::app {

using kit::term::Event;

void run_render_loop(kit::term::Terminal& terminal, kit::term::EventSource& events,
                     const cli::CliArgs& args) {
  (void)args;
  std::optional<kit::term::Size> last_size;
  auto draw = [&] {
    terminal.hide_cursor();
    auto size = terminal.size();
    if (size != last_size) {
      terminal.write("\x1b[2J");
      last_size = size;
    }
    if (terminal.flush()) throw Panic("Failed to draw the terminal");
  };
  for (;;) {
    draw();
    auto event = events.next();
    if (!event) continue;
    if (event->kind == Event::Kind::Key && event->key.is_ctrl_c()) return;
  }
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
