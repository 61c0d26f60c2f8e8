/*
 * Checks how a command line turns into either parsed arguments or an exit with a code and text. A
 * line is split into words, given to try_parse_cli, and the result is asked which of its two
 * alternatives it holds: CliArgs carries an optional command, CliExit the text and the exit code.
 * The last test takes about_text apart line by line, and the help test requires the same text to
 * open the program's help.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quire::cli {
namespace {

// The first element stands for the program name, so an empty line still yields a list of one.
// Splitting is on whitespace, so an argument that contains a blank cannot be written in these
// tables.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out{"/usr/local/bin/quire"};
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(ParseCli, CommandsByNameOrShortFlag) {
  struct Case {
    std::string line;
    std::optional<StartCommand> expected;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"quick", Quick{}},
      {"-q", Quick{}},
      {"clear", Clear{}},
      {"-c", Clear{}},
      {"network", Network{}},
      {"-n", Network{}},
      {"local", Local{}},
      {"-l", Local{}},
      {"local 小说/目录", Local{std::filesystem::path("小说/目录")}},
      {"-l ./a.txt", Local{std::filesystem::path("./a.txt")}},
      {"history", History{}},
      {"-H", History{}},
  };
  for (const auto& c : cases) {
    auto r = try_parse_cli(words(c.line));
    // The message reads the other alternative, but gtest evaluates it only when the assertion
    // fails, so std::get does not throw on a passing case.
    ASSERT_TRUE(std::holds_alternative<CliArgs>(r)) << c.line << ": " << std::get<CliExit>(r).text;
    EXPECT_EQ(std::get<CliArgs>(r).command, c.expected) << c.line;
  }
}

// Not even a program name is given here, unlike the empty line in the table above, which still has
// one.
TEST(ParseCli, EmptyListMeansNoCommand) {
  auto r = try_parse_cli({});
  ASSERT_TRUE(std::holds_alternative<CliArgs>(r));
  EXPECT_FALSE(std::get<CliArgs>(r).command);
}

TEST(ParseCli, HelpVersionAndUsageErrors) {
  struct Case {
    std::string line;
    int code;
    std::vector<std::string> contains;
  };
  // Help and version that were asked for exit with 0, usage errors with 2. An entry lists
  // fragments that must all occur, so wording around them may change freely.
  const Case cases[] = {
      {"-V", 0, {"quire 0.8.2\n"}},
      {"--version", 0, {"quire 0.8.2\n"}},
      {"--help", 0, {"终端小说阅读器 (Terminal reader for novel)", "quick, -q", "history, -H"}},
      {"-h", 0, {"快速模式，接着上一次阅读的位置继续阅读", "清空历史记录和小说缓存"}},
      {"help", 0, {"网络模式，使用网络小说源", "历史记录模式，查看阅读记录"}},
      {"help local", 0, {"本地小说", "PATH", "小说文件夹路径", "Usage: quire local"}},
      {"local -h", 0, {"小说文件夹路径"}},
      {"help help", 0, {"打印此帮助信息或指定子命令的帮助信息", "Usage: quire help"}},
      {"help help local", 2, {"error: unexpected argument 'local' found", "--help"}},
      {"bogus", 2, {"error: unrecognized subcommand 'bogus'", "Usage: quire [COMMAND]", "--help"}},
      {"-x", 2, {"error: unexpected argument '-x' found", "Usage: quire [COMMAND]"}},
      {"local a b",
       2,
       {"error: unexpected argument 'b' found", "Usage: quire local [PATH]", "--help"}},
      {"quick now", 2, {"error: unexpected argument 'now' found", "Usage: quire quick\n"}},
      {"-x", 2, {"--help"}},
      {"help bogus", 2, {"--help", "bogus"}},
  };
  for (const auto& c : cases) {
    auto r = try_parse_cli(words(c.line));
    ASSERT_TRUE(std::holds_alternative<CliExit>(r)) << c.line;
    const auto& e = std::get<CliExit>(r);
    EXPECT_EQ(e.code, c.code) << c.line;
    for (const auto& s : c.contains)
      EXPECT_NE(e.text.find(s), std::string::npos) << c.line << " lacks " << s << "\n" << e.text;
  }
  // The version line is the whole output.
  EXPECT_EQ(std::get<CliExit>(try_parse_cli(words("-V"))).text, "quire 0.8.2\n");
  // Every way of asking for the program's help opens with the whole about text.
  for (const char* line : {"--help", "-h", "help"}) {
    const auto r = try_parse_cli(words(line));
    EXPECT_TRUE(std::get<CliExit>(r).text.starts_with(about_text())) << line;
  }
}

TEST(ParseCli, UsageShowsLastPathComponentOfProgramName) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/tools/reader-bin", "reader-bin"},
      {"tools/reader-bin/", "reader-bin"},
      {"tools/reader-bin/./", "reader-bin"},
      {"reader-bin", "reader-bin"},
      {"", "quire"},
      {"/", "quire"},
      {"tools/..", "quire"},
  };
  // A trailing slash and a "." are skipped to reach the last real name. Where none is left, as in
  // "/" or "tools/..", the usage line falls back to "quire".
  for (const auto& [program, shown] : cases) {
    auto r = try_parse_cli({program, "bogus"});
    const auto& e = std::get<CliExit>(r);
    EXPECT_NE(e.text.find("Usage: " + shown + " [COMMAND]"), std::string::npos)
        << program << ": " << e.text;
    EXPECT_EQ(e.text.find("/opt/tools"), std::string::npos);
  }
}

TEST(AboutText, FifteenLinesWithSixLineFigure) {
  const std::string& t = about_text();
  ASSERT_FALSE(t.empty());
  // std::getline yields no extra empty line after a final newline, so the count of 20 below relies
  // on this ending.
  ASSERT_EQ(t.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream in(t);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // 1 empty + 6 figure + 13 more = 20 physical lines (the figure counts as one item).
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "");
  for (int i = 1; i <= 6; ++i) {
    // size() counts bytes, so 40 is also the width on screen only while the figure is plain ASCII.
    EXPECT_EQ(lines[i].size(), 40u) << i;
    auto first = lines[i].find_first_not_of(' ');
    // A row of blanks gives npos and passes; any other row must keep at least one blank at its
    // left.
    if (first != std::string::npos) {
      EXPECT_GE(first, 1u);
    }
  }
  EXPECT_EQ(lines[7], std::string(44, ' '));
  EXPECT_EQ(lines[8], "  终端小说阅读器 (Terminal reader for novel)");
  // The rule is as wide as the title above it: seven wide characters take 14 columns, then one
  // blank and 27 ASCII characters, 42 in all.
  EXPECT_EQ(lines[9], "  " + std::string(42, '='));
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(lines[11], "  Quire 是一个终端小说阅读器，支持以下功能。");
  EXPECT_EQ(lines[12], "    - 本地小说");
  EXPECT_EQ(lines[15], "    - 主题设置");
  EXPECT_EQ(lines[16], "");
  EXPECT_EQ(lines[18], "  ");
  EXPECT_EQ(lines[19], "  如果您觉得还不错，请考虑给项目点个 star，谢谢！");
}

}  // namespace
}  // namespace quire::cli
