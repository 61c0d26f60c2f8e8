/*
 * Turns the command line into either a start command or a text with an exit code. try_parse_cli
 * builds a Definition, a CLI11 parser with one subcommand for each entry of kSubcommands, answers
 * a leading `help` itself and hands other words to the parser. The parse state left in that
 * Definition then selects the StartCommand on success or words the usage line on an error.
 * Printing and ending the process are left to parse_cli.
 */
#include "cli/cli.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

namespace quire::cli {
namespace {

struct SubcommandInfo {
  const char* name;
  const char* short_flag;
  const char* help;
};

// The order matters: Definition keeps its subcommands in this order and takes index 3 as `local`
// for the PATH argument, and try_parse_cli switches on the same index. The short flag becomes an
// alias of the subcommand, so `-l books` reads as `local books`.
constexpr SubcommandInfo kSubcommands[] = {
    {"quick", "-q", "快速模式，接着上一次阅读的位置继续阅读"},
    {"clear", "-c", "清空历史记录和小说缓存"},
    {"network", "-n", "网络模式，使用网络小说源"},
    {"local", "-l", "本地小说"},
    {"history", "-H", "历史记录模式，查看阅读记录"},
};

std::string program_name(const std::vector<std::string>& args) {
  if (args.empty()) return "quire";
  // Trailing separators and "." components are not names ("tools/quire/./" is "quire").
  std::string path = args[0];
  // Each pass strips slashes, then one final dot: "tools/quire/./" becomes "tools/quire/.", then
  // "tools/quire/", and the next pass leaves "tools/quire". A bare "." shrinks to an empty path,
  // which falls back to "quire" below.
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "." || path.ends_with("/.")) {
      path.resize(path.size() - 1);
    } else {
      break;
    }
  }
  std::string name = std::filesystem::path(path).filename().string();
  return name.empty() || name == ".." || name == "/" ? std::string("quire") : name;
}

// The parser and the handles needed after parsing. The PATH option writes into local_path by
// reference, so the object must stay where it was built.
struct Definition {
  CLI::App app;
  std::vector<CLI::App*> subs;
  CLI::App* help_sub = nullptr;
  std::string local_path;
  CLI::Option* local_opt = nullptr;

  explicit Definition(const std::string& prog) : app(about_text(), prog) {
    app.set_help_flag("-h,--help", "打印帮助信息");
    app.set_version_flag("-V,--version", std::string("quire ") + kVersion, "打印版本信息");
    app.require_subcommand(0, 1);
    app.fallthrough(false);
    for (const auto& s : kSubcommands) {
      CLI::App* sub = app.add_subcommand(s.name, s.help);
      sub->alias(s.short_flag);
      sub->set_help_flag("-h,--help", "打印帮助信息");
      subs.push_back(sub);
    }
    local_opt = subs[3]->add_option("PATH", local_path, "小说文件夹路径")->type_name("");
    // Kept out of subs: it is registered for the help listing, while a leading `help` is answered
    // before the parser runs.
    help_sub = app.add_subcommand("help", "打印此帮助信息或指定子命令的帮助信息");
    help_sub->allow_extras()->prefix_command()->set_help_flag();
  }

  // The usage line of the subcommand that was being read, or of the program.
  std::string usage_line(const std::string& prog) const {
    for (std::size_t i = 0; i < subs.size(); ++i) {
      if (!subs[i]->parsed()) continue;
      return prog + " " + subs[i]->get_name() + (subs[i] == subs[3] ? " [PATH]" : "");
    }
    return prog + " [COMMAND]";
  }

  std::string usage_error(const std::string& prog, const std::string& what) const {
    return "error: " + what + "\n\nUsage: " + usage_line(prog) +
           "\n\nFor more information, try '--help'.\n";
  }

  // A word left over: an unknown subcommand where one is expected, an unexpected
  // argument otherwise.
  std::string extras_error(const std::string& prog) const {
    const CLI::App* at = &app;
    for (const CLI::App* sub : subs) {
      if (sub->parsed()) at = sub;
    }
    const auto left = at->remaining();
    const std::string word = left.empty() ? std::string() : left.front();
    // `quire foo` is an unrecognized subcommand; `quire --foo`, or a word left after a subcommand,
    // is an unexpected argument.
    if (at == &app && !word.starts_with('-')) {
      return usage_error(prog, "unrecognized subcommand '" + word + "'");
    }
    return usage_error(prog, "unexpected argument '" + word + "' found");
  }
};

}  // namespace

const std::string& about_text() {
  static const std::string text =
      "\n"
      "    ___            _                    \n"
      "   / _ \\   _   _  (_)  _ __    ___      \n"
      "  | | | | | | | | | | | '__|  / _ \\     \n"
      "  | |_| | | |_| | | | | |    |  __/     \n"
      "   \\__\\_\\  \\__,_| |_| |_|     \\___|     \n"
      "                                        \n"
      "                                            \n"
      "  终端小说阅读器 (Terminal reader for novel)\n"
      "  ==========================================\n"
      "\n"
      "  Quire 是一个终端小说阅读器，支持以下功能。\n"
      "    - 本地小说\n"
      "    - 网络小说\n"
      "    - 历史记录\n"
      "    - 主题设置\n"
      "\n"
      "  GitHub: https://github.com/quire-reader/quire\n"
      "  \n"
      "  如果您觉得还不错，请考虑给项目点个 star，谢谢！\n";
  return text;
}

std::variant<CliArgs, CliExit> try_parse_cli(const std::vector<std::string>& args) {
  const std::string prog = program_name(args);
  Definition def(prog);
  std::vector<std::string> words(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());

  // The parser's own `help` subcommand: help of the program or of one subcommand.
  if (!words.empty() && words[0] == "help") {
    // The recursion ends after one step, since the new first word is `--help` or a name from
    // kSubcommands, none of which is `help`.
    if (words.size() == 1) return try_parse_cli({args.empty() ? prog : args[0], "--help"});
    if (words[1] == "help") {
      if (words.size() > 2) {
        return CliExit{2, def.usage_error(prog, "unexpected argument '" + words[2] + "' found")};
      }
      return CliExit{0, def.help_sub->help(prog)};
    }
    for (CLI::App* sub : def.subs) {
      // Aliases match too, so `help -l` gives the help of `local`.
      if (!sub->check_name(words[1])) continue;
      if (words.size() > 2) {
        return CliExit{2, def.usage_error(prog, "unexpected argument '" + words[2] + "' found")};
      }
      return try_parse_cli({args.empty() ? prog : args[0], sub->get_name(), "--help"});
    }
    return CliExit{2, def.usage_error(prog, "unrecognized subcommand '" + words[1] + "'")};
  }

  // CLI11 takes a word vector in reverse order and reads it from the back.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    // Help and version requests arrive as exceptions too. Success and ExtrasError derive from
    // ParseError, so both must be caught before it.
    def.app.parse(reversed);
  } catch (const CLI::Success& e) {
    std::ostringstream out, err;
    def.app.exit(e, out, err);
    return CliExit{0, out.str()};
  } catch (const CLI::ExtrasError&) {
    return CliExit{2, def.extras_error(prog)};
  } catch (const CLI::ParseError& e) {
    return CliExit{2, def.usage_error(prog, e.what())};
  }

  CliArgs result;
  // At most one subcommand can be parsed (require_subcommand above); with none, command stays
  // empty.
  for (std::size_t i = 0; i < def.subs.size(); ++i) {
    if (!def.subs[i]->parsed()) continue;
    switch (i) {
      case 0:
        result.command = Quick{};
        break;
      case 1:
        result.command = Clear{};
        break;
      case 2:
        result.command = Network{};
        break;
      case 3: {
        Local l;
        // The count tells `local` without a path, which leaves l.path unset, from `local books`.
        if (def.local_opt->count() > 0) l.path = std::filesystem::path(def.local_path);
        result.command = l;
        break;
      }
      case 4:
        result.command = History{};
        break;
    }
  }
  return result;
}

CliArgs parse_cli(const std::vector<std::string>& args) {
  auto r = try_parse_cli(args);
  if (auto* a = std::get_if<CliArgs>(&r)) return *a;
  const auto& e = std::get<CliExit>(r);
  std::FILE* stream = e.code == 0 ? stdout : stderr;
  std::fwrite(e.text.data(), 1, e.text.size(), stream);
  // _exit does not flush stdio buffers, so without this the text could be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  // The host process ends here; no destructors, handlers or runtime threads run after it.
  ::_exit(e.code);
}

}  // namespace quire::cli
