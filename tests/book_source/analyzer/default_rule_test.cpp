#include <gtest/gtest.h>

#include <string>

#include "book_source/analyzer/analyzer.h"

namespace quire::book_source {
namespace {

TEST(DefaultRule, ConvertsToCss) {
  struct Case {
    const char* rule;
    const char* css;
  };
  // Rule indexes count from 0 and CSS positions from 1, so a non-negative index grows by one. A
  // range leaves out its end: [1:5] becomes n+2 without n+6, which is positions 2 to 5, or indexes
  // 1 to 4. A negative range start takes the same plus one, so -1 gives n+0, while a single -1
  // counts from the end.
  const Case cases[] = {
      // The documented examples.
      {"class.book-list@tag.li", ".book-list li"},
      {"class.title.0@text", ".title:nth-of-type(1) @text"},
      {"tag.a@href", "a @href"},
      {"id.list@tag.dd[1:5]@tag.a@href",
       "#list dd:is(:nth-of-type(n+2):not(:nth-of-type(n+6))) a @href"},
      {"tag.div[!0,1]", "div:not(:nth-of-type(1),:nth-of-type(2))"},
      {"tag.meta[property=og:title]@content", "meta[property=\"og:title\"] @content"},
      {"text", "@text"},
      // Pieces, prefixes and extractors.
      {"div", "@div"},
      {"", "@"},
      {".", ""},
      {"@text", " @text"},
      {"tag.p.+2", "p:nth-of-type(3)"},
      {"other.p", "p"},
      {"id.main@class.x.1@html", "#main .x:nth-of-type(2) @html"},
      {"  class.x  @tag.a@href", ".x a @href"},
      {"class.x@", ".x @"},
      {"ul > li@text", "ul > li @text"},
      // Index forms.
      {"tag.li[1,3]", "li:is(:nth-of-type(2),:nth-of-type(4))"},
      {"tag.li[ 2 ]", "li:is(:nth-of-type(3))"},
      {"tag.li[0:10:2]", "li:is(:nth-of-type(2n+1):not(:nth-of-type(2n+11)))"},
      {"tag.li[0:3:2:9]", "li:is(:nth-of-type(2n+1):not(:nth-of-type(2n+4)))"},
      {"tag.li[!1:3]", "li:not(:nth-of-type(n+2):not(:nth-of-type(n+4)))"},
      {"tag.li[-1:2]", "li:is(:nth-of-type(n+0):not(:nth-of-type(n+3)))"},
      {"class.x[0]extra@text", ".x:is(:nth-of-type(1)) @text"},
      {"tag.a[data-id=7]", "a[data-id=\"7\"]"},
      {"tag.a[x=a=b]", "a[x=\"a=b\"]"},
      // Negative single indexes count from the end: -1 is the last of its type.
      {"tag.li[-1]", "li:is(:nth-last-of-type(1))"},
      {"tag.li[-2,0]", "li:is(:nth-last-of-type(2),:nth-of-type(1))"},
      {"tag.li[!-1]", "li:not(:nth-last-of-type(1))"},
  };
  for (const Case& c : cases) {
    auto css = convert_default_rule(c.rule);
    ASSERT_TRUE(css.has_value()) << c.rule << ": " << css.error().text();
    EXPECT_EQ(*css, c.css) << c.rule;
  }
}

TEST(DefaultRule, ReportsBadRulesAndIntegers) {
  struct Case {
    const char* rule;
    SourceErrorKind kind;
    const char* text;
  };
  // The number after a dot is unsigned, so -1 is a bad digit there, while brackets accept a sign.
  // Blanks are trimmed around the bracket's content but not around its numbers: [ 2 ] converts,
  // and [1, 2] fails on the blank before 2. An empty part, as in [1,] or [1:], is an error and
  // gets no default.
  const Case cases[] = {
      {"class.a.b.c", SourceErrorKind::OtherError, "Invalid rule: class.a.b.c"},
      {"tag.li@ class.a.b.c[1] ", SourceErrorKind::OtherError, "Invalid rule: class.a.b.c[1]"},
      {"tag.p.x", SourceErrorKind::ParseError, "invalid digit found in string"},
      {"tag.p.-1", SourceErrorKind::ParseError, "invalid digit found in string"},
      {"tag.p.", SourceErrorKind::ParseError, "cannot parse integer from empty string"},
      {"tag.p.+", SourceErrorKind::ParseError, "invalid digit found in string"},
      {"tag.p.99999999999999999999", SourceErrorKind::ParseError,
       "number too large to fit in target type"},
      {"tag.li[a]", SourceErrorKind::ParseError, "invalid digit found in string"},
      {"tag.li[]", SourceErrorKind::ParseError, "cannot parse integer from empty string"},
      {"tag.li[1,]", SourceErrorKind::ParseError, "cannot parse integer from empty string"},
      {"tag.li[1:]", SourceErrorKind::ParseError, "cannot parse integer from empty string"},
      {"tag.li[1, 2]", SourceErrorKind::ParseError, "invalid digit found in string"},
      {"tag.li[9223372036854775808]", SourceErrorKind::ParseError,
       "number too large to fit in target type"},
      {"tag.li[-9223372036854775809]", SourceErrorKind::ParseError,
       "number too small to fit in target type"},
  };
  for (const Case& c : cases) {
    auto css = convert_default_rule(c.rule);
    // The converted text is streamed just when this check fails, which is when there is a value to
    // read.
    ASSERT_FALSE(css.has_value()) << c.rule << " -> " << *css;
    EXPECT_EQ(css.error(), SourceError(c.kind, c.text)) << c.rule << ": " << css.error().text();
  }
}

// CSS positions must not wrap: the largest signed index plus one no longer fits a signed 64-bit
// integer.
TEST(DefaultRule, ExtremeIndexesStayExact) {
  EXPECT_EQ(convert_default_rule("tag.li[9223372036854775807]").value(),
            "li:is(:nth-of-type(9223372036854775808))");
  // Negating the smallest signed value would overflow, yet its distance from the end must come out
  // exact.
  EXPECT_EQ(convert_default_rule("tag.li[-9223372036854775808]").value(),
            "li:is(:nth-last-of-type(9223372036854775808))");
  // The dot form reaches the unsigned maximum, and its position is one more than 64 bits can hold.
  EXPECT_EQ(convert_default_rule("tag.p.18446744073709551615").value(),
            "p:nth-of-type(18446744073709551616)");
}

}  // namespace
}  // namespace quire::book_source
