// The command line: arguments split at NUL bytes parse into a start command or an exit
// with its text and code 0 or 2, without printing or ending the process.
#include "cli/cli.h"
#include "fuzz.h"

using namespace quire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"quire"};
  auto rest = fuzz::as_text(data, size);
  while (!rest.empty() && args.size() < 16) {
    auto at = rest.find('\0');
    args.emplace_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  auto parsed = cli::try_parse_cli(args);
  if (auto* exit = std::get_if<cli::CliExit>(&parsed)) {
    fuzz::check(exit->code == 0 || exit->code == 2, "an exit code other than 0 or 2");
    fuzz::check(!exit->text.empty(), "an exit without text");
  }
  return 0;
}
