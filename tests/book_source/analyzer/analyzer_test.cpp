#include "book_source/analyzer/analyzer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quire::book_source {
namespace {

using Strings = std::vector<std::string>;

// The expected strings depend on the exact whitespace and attributes here. Only the third link has
// a title, so a@title joins two empty values and T3 with two-space separators, which puts four
// spaces before T3.
constexpr const char* kLinks = R"(<html><body>
<div id="nav"><a id="one" href="/u1">L1</a> <a href="/u2">L2</a> <a href="/u3" title="T3">L3</a></div>
<p id="para">line1<br>line2 &amp; more<!-- note --> <span>kept</span></p>
<div id="t">Hello <b>bold</b> world<p>x</p></div>
<div id="in"> <b>x</b> </div>
</body></html>)";

// Folds a failure into text with an "error: " prefix, so one table can hold both good results and
// failures.
std::string str(const SourceResult<std::string>& r) {
  return r ? *r : "error: " + r.error().text();
}

TEST(HtmlAnalyzer, GetString) {
  struct Case {
    const char* content;
    const char* rule;
    std::string result;
  };
  // Attribute and @text results are joined by two spaces, textNodes results by a line break.
  // Without "@", words such as text and id read the top-level elements. A missing attribute or
  // element gives an empty string, not an error. A td start tag is ignored in a body context, so
  // td@class finds nothing while the cell's text 1 remains.
  const Case cases[] = {
      {kLinks, "a@href", "/u1  /u2  /u3"},
      {kLinks, "#nav > a@text", "L1  L2  L3"},
      {kLinks, "a@title", "    T3"},
      {kLinks, "#one@data-missing", ""},
      {kLinks, "#nothing@text", ""},
      {kLinks, "@text", ""},
      {kLinks, "div.item", ""},
      {"<p>a</p><p>b &lt;c&gt;</p>", "text", "ab <c>"},
      {"<p id=x>a</p>", "id", "x"},
      {kLinks, "#para@html", "\n\nline1\nline2 & more <span>kept</span>\n\n"},
      {"<div><p>a&nbsp;b &quot;q&quot; &#39;s&#39; &lt;x&gt;</p><h2>h</h2><span>s</span></div>",
       "div@html", "\n\n\na b \"q\" 's' <x>\n\nh\n<span>s</span>\n\n"},
      {"<p>a<!-- x\n<b>y</b>\n-->b</p>", "p@html", "\n\nab\n\n"},
      // \d in the tag pattern is any decimal digit, as in the rule language.
      {"<h\xD9\xA3>x</h\xD9\xA3><span>s</span>", "html", "\n\nx\n<span>s</span>\n"},
      // All the text under each top-level element; text outside elements is left out.
      {kLinks, "#t@textNodes", "Hello bold worldx"},
      {"<ul><li>a<i>b</i></li></ul>", "li@textNodes", "ab"},
      {"<div> a<b>b</b></div>tail<p>c<i>d</i> </p>", "textNodes", "ab\ncd"},
      // The fragment's root is the synthetic html element, so this is the element itself.
      {kLinks, "#in@innerHtml", "<div id=\"in\"> <b>x</b> </div>"},
      {"<p>a</p><p>b</p>", "innerHtml", "<p>a</p><p>b</p>"},
      {kLinks, "#one@outerHtml", "<html><a id=\"one\" href=\"/u1\">L1</a></html>"},
      {kLinks, "#nav a:nth-of-type(2)@outerHtml", "<html><a href=\"/u2\">L2</a></html>"},
      // Each element is parsed again as a fragment in a body context.
      {"<table><tr><td class=c>1</td></tr></table>", "td@class", ""},
      {"<table><tr><td class=c>1</td></tr></table>", "td@text", "1"},
      {kLinks, " #nav a:first-child @href", "/u1"},
      // An attribute selector at the end of the selector is closed there.
      {kLinks, "a[title='T3@href", "/u3"},
      {kLinks, "a[title@href", "/u3"},
  };
  for (const Case& c : cases) {
    HtmlAnalyzer analyzer(c.content);
    EXPECT_EQ(str(analyzer.get_string(c.rule)), c.result) << c.rule;
  }
}

TEST(HtmlAnalyzer, InvalidSelectorsAreErrors) {
  HtmlAnalyzer analyzer(kLinks);
  for (const char* rule : {"div[@text", "a >@href", ":hovering@text", "a[href=@href", "@@"}) {
    auto r = analyzer.get_string(rule);
    // Wrapped in std::string because comparing two const char* values would compare addresses, not
    // text.
    if (std::string(rule) == "@@") {
      EXPECT_EQ(str(r), "") << rule;  // an empty selector selects nothing
      continue;
    }
    ASSERT_FALSE(r.has_value()) << rule;
    EXPECT_EQ(r.error(), SourceError::other("Invalid selector")) << rule;
  }
}

TEST(HtmlAnalyzer, GetElements) {
  struct Case {
    const char* content;
    const char* rule;
    Strings elements;
  };
  const Case cases[] = {
      {kLinks,
       "#nav a",
       {"<a id=\"one\" href=\"/u1\">L1</a>", "<a href=\"/u2\">L2</a>",
        "<a href=\"/u3\" title=\"T3\">L3</a>"}},
      {kLinks, "  #in  ", {"<div id=\"in\"> <b>x</b> </div>"}},
      {kLinks, "div.item", {}},
      {"", "p", {}},
  };
  for (const Case& c : cases) {
    HtmlAnalyzer analyzer(c.content);
    auto r = analyzer.get_elements(c.rule);
    ASSERT_TRUE(r.has_value()) << c.rule << ": " << r.error().text();
    EXPECT_EQ(*r, c.elements) << c.rule;
  }
  // A rule with an extractor word is not a selector.
  auto r = HtmlAnalyzer(kLinks).get_elements("a@href");
  // The whole rule goes to the selector parser here, with no split at "@". Positions count from 0,
  // so the "@" in a@href is at 1.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), SourceErrorKind::OtherError);
  EXPECT_EQ(r.error().text(), "Invalid selector \"a@href\": unexpected \"@\" at position 1");
}

TEST(HtmlAnalyzer, ElementsAreContentForFurtherRules) {
  auto list = HtmlAnalyzer(kLinks).get_elements("#nav a");
  ASSERT_TRUE(list.has_value());
  Strings hrefs;
  for (const std::string& element : *list) {
    auto href = HtmlAnalyzer(element).get_string("a@href");
    ASSERT_TRUE(href.has_value());
    hrefs.push_back(*href);
  }
  EXPECT_EQ(hrefs, (Strings{"/u1", "/u2", "/u3"}));
}

constexpr const char* kToc = R"(<div id="list"><dl>
<dt>Latest</dt>
<dd><a href="/c/1.html">Chapter 1</a></dd>
<dd><a href="/c/2.html">Chapter 2</a></dd>
<dd><a href="/c/3.html">Chapter 3</a></dd>
<dd><a href="/c/4.html">Chapter 4</a></dd>
</dl></div>
<meta property="og:title" content="The Book">
<div class="title">first</div><div class="title">second</div>)";

TEST(DefaultAnalyzer, AnswersConvertedRulesLikeHtml) {
  struct Case {
    const char* rule;
    std::string result;
  };
  // Indexes start at 0, a range leaves out its end and a negative index counts from the back:
  // dd[1:3] takes chapters 2 and 3, dd[-1] chapter 4, and dd[!0,1] drops the first two. An index
  // counts siblings with the same tag, not the matches of a class: the list div is 0, so the
  // titles are 1 and 2.
  const Case cases[] = {
      {"id.list@tag.dd[1:3]@tag.a@href", "/c/2.html  /c/3.html"},
      {"id.list@tag.dd[-1]@tag.a@text", "Chapter 4"},
      {"id.list@tag.dd[!0,1]@tag.a@text", "Chapter 3  Chapter 4"},
      {"id.list@tag.dd.0@tag.a@href", "/c/1.html"},
      {"tag.meta[property=og:title]@content", "The Book"},
      {"class.title.2@text", "second"},  // the third div among its siblings
      {"class.title.1@text", "first"},
      {"class.title@text", "first  second"},
      {"text", ""},
      {"class.a.b.c", "error: Invalid rule: class.a.b.c"},
      {"tag.dd[x]@text", "error: invalid digit found in string"},
  };
  DefaultAnalyzer analyzer(kToc);
  for (const Case& c : cases) EXPECT_EQ(str(analyzer.get_string(c.rule)), c.result) << c.rule;

  auto items = analyzer.get_elements("id.list@tag.dd");
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ(str(DefaultAnalyzer((*items)[2]).get_string("tag.a@text")), "Chapter 3");
  EXPECT_EQ(str(DefaultAnalyzer((*items)[2]).get_string("tag.a@href")), "/c/3.html");
  auto none = analyzer.get_elements("class.missing");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// A raw string, so the backslashes reach the JSON parser as escapes. u is 2^64 - 1, the largest
// unsigned 64-bit value; huge lies beyond it, so it is read as a double and loses digits. Keys
// such as e-5 contain a minus and are addressed in quoted brackets.
constexpr const char* kJson = R"({"data":{"list":[{"name":"A","id":1},{"name":"B","id":2}]},
  "s":"x","f":1.5,"i":-3,"u":18446744073709551615,"whole":2.0,"big":1e300,"tiny":1.5e-7,"huge":12345678901234567890123,
  "round":100000.0,"neg":-2.5e5,"milli":0.0001,"e15":1e15,"e16":1e16,"e-5":1e-5,"e-6":1e-6,"t":true,"no":false,
  "nul":null,"two":{"a":[1],"b":[2,3]},"esc":"q\"\u00e9\n"})";

TEST(JsonAnalyzer, GetString) {
  struct Case {
    const char* rule;
    std::string result;
  };
  // A path with several matches yields the first, so list[*].name gives A. Strings come without
  // quotes, and 2.0 becomes 2. Objects, arrays, null and a path without a match share one error,
  // as none of them has a text form.
  const Case cases[] = {
      {"$.data.list[0].id", "1"},
      {"$.data.list[1].name", "B"},
      {"$.data.list[*].name", "A"},
      {"$.s", "x"},
      {" $.s ", "x"},
      {"$.f", "1.5"},
      {"$.i", "-3"},
      {"$.u", "18446744073709551615"},
      {"$.whole", "2"},
      {"$.big", "1e300"},
      {"$.tiny", "1.5e-7"},
      {"$.huge", "1.2345678901234568e22"},
      // Fixed notation while the decimal exponent stays between -5 and 16.
      {"$.round", "100000"},
      {"$.neg", "-250000"},
      {"$.milli", "0.0001"},
      {"$.e15", "1000000000000000"},
      {"$.e16", "1e16"},
      {"$['e-5']", "0.00001"},
      {"$['e-6']", "1e-6"},
      {"$.t", "true"},
      {"$.no", "false"},
      {"$.esc", "q\"\xC3\xA9\n"},
      {"$.data", "error: Invalid value type"},
      {"$.data.list", "error: Invalid value type"},
      {"$.nul", "error: Invalid value type"},
      {"$.missing", "error: Invalid value type"},
  };
  auto analyzer = JsonAnalyzer::parse(kJson);
  ASSERT_TRUE(analyzer.has_value()) << analyzer.error().text();
  for (const Case& c : cases) EXPECT_EQ(str(analyzer->get_string(c.rule)), c.result) << c.rule;
  EXPECT_EQ(analyzer->get_string("$.missing").error().kind(), SourceErrorKind::OtherError);
}

TEST(JsonAnalyzer, GetElements) {
  struct Case {
    const char* rule;
    Strings elements;
  };
  // A single match that is an array is spread into its items, so two.b gives 2 and 3. With several
  // matches arrays stay whole, so two.* gives [1] and [2,3]. Elements are compact JSON: strings
  // keep their quotes, and keys keep the document's order, name before id.
  const Case cases[] = {
      {"$.data.list", {R"({"name":"A","id":1})", R"({"name":"B","id":2})"}},
      {"$.data.list[*].name", {R"("A")", R"("B")"}},
      {"$.data.list[0]", {R"({"name":"A","id":1})"}},
      {"$.two.*", {"[1]", "[2,3]"}},
      {"$.two.b", {"2", "3"}},
      {"$.esc", {R"("q\"é\n")"}},
      {"$.missing", {"null"}},
      {"$.nul", {"null"}},
  };
  auto analyzer = JsonAnalyzer::parse(kJson);
  ASSERT_TRUE(analyzer.has_value());
  for (const Case& c : cases) {
    auto r = analyzer->get_elements(c.rule);
    ASSERT_TRUE(r.has_value()) << c.rule << ": " << r.error().text();
    EXPECT_EQ(*r, c.elements) << c.rule;
  }
  // Each element is JSON again; the null of an empty match reads back as null.
  auto element = JsonAnalyzer::parse("null");
  ASSERT_TRUE(element.has_value());
  EXPECT_TRUE(element->value().is_null());
  auto nested = JsonAnalyzer::parse(analyzer->get_elements("$.data.list")->at(1));
  EXPECT_EQ(str(nested->get_string("$.name")), "B");
}

TEST(JsonAnalyzer, EvaluateGivesNullWhenNothingMatches) {
  auto analyzer = JsonAnalyzer::parse(kJson);
  auto none = analyzer->evaluate("$.missing");
  ASSERT_TRUE(none.has_value());
  ASSERT_EQ(none->size(), 1u);
  EXPECT_TRUE(none->front().is_null());
  auto names = analyzer->evaluate("$..name");
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ(names->at(1), "B");
}

TEST(JsonAnalyzer, BadContentAndPathsAreErrors) {
  // Both texts are well-formed JSON far past the limit of 512 levels, once with arrays and once
  // with objects, so only the depth check can refuse them.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  std::string deep_objects;
  for (int i = 0; i < 2000; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(2000, '}');
  struct Case {
    std::string content;
    SourceErrorKind kind;
    const char* text_part;
  };
  const Case cases[] = {
      {"<html><body>x</body></html>", SourceErrorKind::Json, "parse error at line 1, column 1"},
      {"{\"a\":1} trailing", SourceErrorKind::Json, "parse error"},
      {"{\"a\":", SourceErrorKind::Json, "parse error"},
      {"", SourceErrorKind::Json, "unexpected end of input"},
      {"\"\xFF\"", SourceErrorKind::Json, "invalid string"},
      // The parser quotes the first byte of 中; the message stays valid UTF-8.
      {"\xE4\xB8\xAD\xE6\x96\x87", SourceErrorKind::Json,
       "invalid literal; last read: '\xEF\xBF\xBD'"},
      {deep, SourceErrorKind::Json, "JSON nesting exceeds 512 levels"},
      {deep_objects, SourceErrorKind::Json, "JSON nesting exceeds 512 levels"},
  };
  for (const Case& c : cases) {
    auto r = make_analyzer(AnalyzerKind::Json, c.content);
    ASSERT_FALSE(r.has_value()) << c.content.substr(0, 30);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_NE(r.error().text().find(c.text_part), std::string::npos) << r.error().text();
  }
  // Brackets inside strings do not count as nesting.
  EXPECT_TRUE(JsonAnalyzer::parse("[\"" + std::string(1000, '[') + "\"]").has_value());

  auto analyzer = JsonAnalyzer::parse(kJson);
  auto r = analyzer->get_string("$.data[");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), SourceErrorKind::JsonPath);
  EXPECT_EQ(r.error().text(),
            "Invalid JSONPath \"$.data[\": expected a selector, found end of path at position 7");
  EXPECT_EQ(analyzer->get_elements("data").error().kind(), SourceErrorKind::JsonPath);
  // Each union segment multiplies the matches: 4^12 copies of one value are refused.
  auto nested = JsonAnalyzer::parse(std::string(20, '[') + "1" + std::string(20, ']'));
  // Eleven segments would give 4^11 = 4194304 matches, exactly the limit, so twelve is the
  // smallest count that exceeds it. The document is nested 20 deep, so the path does not run out
  // of arrays first.
  std::string path = "$";
  for (int i = 0; i < 12; ++i) path += "[0,0,0,0]";
  auto many = nested->get_elements(path);
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error(), SourceError::json_path("the path matches more than 4194304 values"));
  // Below the root lies a chain of 19 arrays and the number, and a match picks three of these 20
  // at increasing depth: 20 * 19 * 18 / 6 = 1140.
  EXPECT_EQ(nested->get_elements("$..*..*..*")->size(), 1140u);  // C(20, 3)
  EXPECT_EQ(analyzer->get_attr_list("$.s").error().kind(), SourceErrorKind::OtherError);
}

TEST(JsonAnalyzer, OutputIsCapped) {
  // Picking the 1 MiB string 1000 times asks for about 1000 MiB from few matches, so the size
  // limit applies and not the match limit. Three picks stay near 3 MiB.
  const std::string big = "[\"" + std::string(size_t{1} << 20, 'x') + "\",{\"a\":[1,2]}]";
  std::string union_path = "$[0";
  for (int i = 1; i < 1000; ++i) union_path += ",0";
  union_path += "]";
  // The 510 levels stay within the nesting limit. Each level adds 2205 bytes, and the arrays below
  // the root span 509, 508 and so on down to 1 levels, so $..* needs about 129795 * 2205 = 286
  // million bytes, above 256 MiB (268 million).
  std::string deep;
  for (int i = 0; i < 510; ++i) deep += "[\"" + std::string(2200, 'y') + "\",";
  deep += "0" + std::string(510, ']');
  struct Case {
    const std::string* content;
    std::string path;
    bool capped;
  };
  const Case cases[] = {
      {&big, union_path, true}, {&big, "$[0,0,0]", false},       {&big, "$[1].a", false},
      {&deep, "$..*", true},    {&deep, "$[1][1][1][0]", false},
  };
  for (const Case& c : cases) {
    auto analyzer = JsonAnalyzer::parse(*c.content);
    ASSERT_TRUE(analyzer.has_value());
    auto elements = analyzer->get_elements(c.path);
    auto values = analyzer->evaluate(c.path);
    if (c.capped) {
      ASSERT_FALSE(elements.has_value()) << c.path.substr(0, 20);
      EXPECT_EQ(elements.error(), SourceError::other("matched elements exceed 256 MiB of JSON"));
      ASSERT_FALSE(values.has_value());
      EXPECT_EQ(values.error(), elements.error());
    } else {
      ASSERT_TRUE(elements.has_value()) << c.path << ": " << elements.error().text();
      ASSERT_TRUE(values.has_value()) << c.path;
      EXPECT_FALSE(elements->empty());
    }
  }
}

TEST(Analyzers, AreBuiltByKind) {
  // The numeric values are pinned, so inserting or reordering enumerators fails here.
  EXPECT_EQ(static_cast<int>(AnalyzerKind::Json), 0);
  EXPECT_EQ(static_cast<int>(AnalyzerKind::Html), 1);
  EXPECT_EQ(static_cast<int>(AnalyzerKind::Default), 2);
  for (AnalyzerKind kind : {AnalyzerKind::Html, AnalyzerKind::Default}) {
    auto a = make_analyzer(kind, "not <even> html");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ((*a)->kind(), kind);
  }
  auto html = make_analyzer(AnalyzerKind::Html, kToc);
  EXPECT_EQ(str((*html)->get_string("dd:nth-of-type(2) a@href")), "/c/2.html");
  auto json = make_analyzer(AnalyzerKind::Json, "[1,2]");
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ((*json)->kind(), AnalyzerKind::Json);
  EXPECT_EQ(*(*json)->get_elements("$"), (Strings{"1", "2"}));
}

TEST(Analyzers, JsonAnalyzerFromAValue) {
  // ordered_json keeps insertion order, b before a, while nlohmann::json sorts its keys, so the
  // same object lists as 2, 1 below. The analyzer keeps the order it is given.
  JsonAnalyzer ordered(nlohmann::ordered_json::parse(R"({"b":1,"a":2})"));
  EXPECT_EQ(*ordered.get_elements("$.*"), (Strings{"1", "2"}));
  JsonAnalyzer sorted(nlohmann::json::parse(R"({"b":1,"a":2})"));
  EXPECT_EQ(*sorted.get_elements("$.*"), (Strings{"2", "1"}));
}

TEST(Analyzers, JsonValuesAsText) {
  EXPECT_EQ(json_value_to_string(nlohmann::json(3)).value(), "3");
  EXPECT_EQ(json_value_to_string(nlohmann::json("p")).value(), "p");
  EXPECT_EQ(json_value_to_string(nlohmann::json(0.1)).value(), "0.1");
  EXPECT_EQ(json_value_to_string(nlohmann::json::array()).error(),
            SourceError::other("Invalid value type"));
  EXPECT_EQ(json_value_to_string(nlohmann::json()).error(),
            SourceError::other("Invalid value type"));
}

TEST(HtmlAnalyzer, DeepAndMalformedPagesDoNotCrash) {
  std::string deep;
  // The spans are never closed, so they nest 30000 deep and the link ends up in the innermost one.
  for (int i = 0; i < 30000; ++i) deep += "<span>";
  deep += "<a href=/x>x</a>";
  HtmlAnalyzer analyzer(deep);
  EXPECT_EQ(str(analyzer.get_string("span > a@href")), "/x");
  EXPECT_EQ(analyzer.get_elements("a")->size(), 1u);
  // Every span's outer HTML holds all spans below it: far too much to extract.
  auto all = analyzer.get_elements("span");
  // An empty span pair takes 13 bytes, and the outer HTML of all spans together repeats it 30000 *
  // 30001 / 2 times, about 5.9 GB, so the limit must stop the work early.
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error(), SourceError::other("matched elements exceed 256 MiB of HTML"));
  // Words read from each element cost what they return; the serializing words are capped.
  auto ids = analyzer.get_attr_list("span@id");
  ASSERT_TRUE(ids.has_value()) << ids.error().text();
  // No span has an id, yet each contributes an entry, so the count equals the number of spans.
  EXPECT_EQ(ids->size(), 30000u);
  auto outer = analyzer.get_attr_list("span@outerHtml");
  ASSERT_FALSE(outer.has_value());
  EXPECT_EQ(outer.error(), SourceError::other("matched elements exceed 256 MiB of extracted text"));

  HtmlAnalyzer broken("<div <p class=\"unterminated><a href='x>y</");
  EXPECT_TRUE(broken.get_string("a@href").has_value());
  EXPECT_TRUE(broken.get_elements("p").has_value());
}

}  // namespace
}  // namespace quire::book_source
