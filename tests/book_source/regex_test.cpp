#include "book_source/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quire::book_source {
namespace {

struct ReplaceCase {
  std::string pattern;
  std::string text;
  std::string substitute;
  std::string expected;
};

TEST(ReplaceAll, RustStyleSubstitutes) {
  const std::vector<ReplaceCase> cases = {
      {R"(\s+)", "a b\t\nc", "", "abc"},
      {R"(\s+)", "\u3000\u3000正文\u00a0结束", "", "正文结束"},  // Unicode white space
      {R"((\d+))", "第12章第3节", "[$1]", "第[12]章第[3]节"},
      {R"(\d)", "٣4", "#", "##"},  // Unicode decimal digits
      {R"((?P<n>\d+)-(?P<m>\d+))", "1-2", "${m}-${n}", "2-1"},
      {R"((?P<n>\d+))", "7", "$n$$", "7$"},
      {R"((\d))", "5", "$1a|${1}a", "|5a"},  // $1a names the group "1a", which is absent
      {R"((\d))", "5", "$9 ${x} $", "  $"},  // absent groups give nothing; a lone $ stays
      {"a*", "baaac", "-", "-b-c-"},         // no empty match right after a match
      {"", "ab", "|", "|a|b|"},
      {R"(^\w)", "word", "W", "Word"},
      {R"([\d\s]+)", "1 2 三", "_", "_三"},
      {"x", "none here", "y", "none here"},
      {R"(\Q\d\E)", R"(a\db)", "-", "a-b"},
      {R"(\w+)", "二〇二四年,Ⅻ卷", "#", "#,#"},  // letter numbers are word characters
      {R"([\w]+)", "ⓐ\u200d", "#", "#"},         // so are circled letters and joiners
      {R"(\W)", "〇", "#", "〇"},
      {R"((?<y>\d+)年)", "2024年", "${y}", "2024"},    // (?<name>…) names a group too
      {R"(\u3000+)", "\u3000\u3000正文", "", "正文"},  // \uXXXX, \u{X}, \UXXXXXXXX, \U{X}
      {R"([\u{3000}\U0001F600]|\U{41})", "\u3000A\U0001F600b", "-", "---b"},
      {R"(\\u3000)", R"(\u3000)", "-", "-"},  // an escaped backslash before u stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.text);
    auto re = compile_pattern(c.pattern);
    ASSERT_TRUE(re.has_value()) << re.error().text();
    EXPECT_EQ(replace_all(**re, c.text, c.substitute), c.expected);
  }
}

TEST(CompilePattern, BadAndPathologicalPatterns) {
  for (std::string bad : {"(", "[a-", "a{2,1}", R"((?<=a)b)", R"((?<!a)b)", R"((a)\1)", "*"}) {
    auto re = compile_pattern(bad);
    ASSERT_FALSE(re.has_value()) << bad;
    EXPECT_EQ(re.error().kind(), SourceErrorKind::Regex);
    EXPECT_FALSE(re.error().text().empty());
  }
  // Groups nested deeper than 250 are refused (the matcher's memory would grow with the
  // square of the depth); as deep as that compiles, also with brackets and escapes around.
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '(') + "a" +
           std::string(static_cast<std::size_t>(depth), ')');
  };
  for (const std::string& deep : {nested(251), nested(20000), "[(]" + nested(251) + "\\("}) {
    auto refused = compile_pattern(deep);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), SourceErrorKind::Regex);
    EXPECT_EQ(refused.error().text(), "exceeds the nesting limit of 250");
  }
  for (const std::string& ok :
       {nested(250), "[(((]" + nested(250) + "\\(\\Q((\\E", nested(250) + nested(250)}) {
    EXPECT_TRUE(compile_pattern(ok).has_value()) << ok.substr(0, 20);
  }
  std::string sequential;
  for (int i = 0; i < 300; ++i) sequential += nested(1);
  EXPECT_TRUE(compile_pattern(sequential).has_value());

  // Exponential for backtracking engines, linear here.
  auto re = compile_pattern("(a+)+$");
  ASSERT_TRUE(re.has_value());
  std::string text(5000, 'a');
  text += 'b';
  EXPECT_EQ(replace_all(**re, text, "x"), text);
}

TEST(ReplaceAll, ManyGroupsAndAHighReference) {
  // Only the groups the substitute names are asked of the matcher, whatever their number.
  std::string pattern;
  for (int i = 1; i <= 300; ++i) pattern += i == 299 ? "(b)" : "(a)";
  auto re = compile_pattern(pattern);
  ASSERT_TRUE(re.has_value()) << re.error().text();
  std::string text;
  for (int round = 0; round < 3; ++round) text += std::string(298, 'a') + "ba-";
  EXPECT_EQ(replace_all(**re, text, "<$299${300}$1>"), "<baa>-<baa>-<baa>-");
  EXPECT_EQ(replace_all(**re, text, "$301|"), "|-|-|-");
  EXPECT_EQ(replace_all(**re, text, ""), "---");
}

}  // namespace
}  // namespace quire::book_source
