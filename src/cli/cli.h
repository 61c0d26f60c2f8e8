#pragma once
// The command line: which page the interface opens on, or a request to clear the data.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quire::cli {

struct Quick {
  friend bool operator==(const Quick&, const Quick&) = default;
};
struct Clear {
  friend bool operator==(const Clear&, const Clear&) = default;
};
struct Network {
  friend bool operator==(const Network&, const Network&) = default;
};
struct Local {
  std::optional<std::filesystem::path> path;
  friend bool operator==(const Local&, const Local&) = default;
};
struct History {
  friend bool operator==(const History&, const History&) = default;
};

using StartCommand = std::variant<Quick, Clear, Network, Local, History>;

struct CliArgs {
  std::optional<StartCommand> command;
  friend bool operator==(const CliArgs&, const CliArgs&) = default;
};

inline constexpr const char* kVersion = "0.8.2";

// What parsing asks the process to do instead of starting: print `text` to standard
// output (exit code 0) or to the error stream (exit code 2), then end.
struct CliExit {
  int code;
  std::string text;
};

// Parses without side effects: either the arguments or what to print and the exit code.
std::variant<CliArgs, CliExit> try_parse_cli(const std::vector<std::string>& args);

// Parses `args` (element 0 is the program name). On help, version or a usage error the
// text is printed, flushed, and the process ends (exit code 0 or 2).
CliArgs parse_cli(const std::vector<std::string>& args);

// The about text at the top of the help.
const std::string& about_text();

}  // namespace quire::cli
