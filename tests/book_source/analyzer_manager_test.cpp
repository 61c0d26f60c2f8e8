/*
 * These tests run tables of rule strings through split_rule and through AnalyzerManager's string
 * and list evaluation. The splitting table fixes how a rule is cut into typed segments, which the
 * evaluation tables then build on. A table row gets a new manager so that stored variables cannot
 * pass from one row to the next, while the put and get test keeps one manager because the order of
 * its calls matters. The last test feeds in broken or very deep input and expects an error that
 * carries a text.
 */
#include "book_source/analyzer_manager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quire::book_source {
namespace {

// The ids differ in type on purpose: those in the list are numbers and the top-level one is a
// string, yet both read as plain text ("1" for the first element, "9" for $.id).
const char* kJson =
    R"({"data":{"list":[{"name":"A","id":1},{"name":"B","id":2}]},"title":"T","id":"9"})";
// The spaces around 乙 show trimming, since .b@text must give "乙". No element has the class none or
// gone, so rules naming them give an empty result.
const char* kHtml =
    R"(<html><body><div class="item"><a href="/1">一</a></div><div class="item"><a href="/2">二</a></div>)"
    R"(<p class="b"> 乙 </p><span>x</span></body></html>)";

// A segment is written as rule text, replacement, kind. The replacement is what follows the first
// ##, so "##\\s+##-" is held as "\\s+##-" and is not divided further here.
struct SplitCase {
  std::string rule;
  std::vector<RuleSegment> segments;
};

// A cut is made only before a known prefix, so "a@text@json:$.x##y" becomes "a@text" and "$.x"
// with replacement "y", and the plain "@text" stays inside its segment. The json and css prefixes
// are removed and set the kind, and a leading $ also means Json. Prefixes such as @http: start a
// segment too but stay in its text, with kind Default. A prefix with nothing after it still yields
// an empty segment.
TEST(SplitRule, PrefixesAnalyzersAndReplacements) {
  using K = AnalyzerKind;
  const std::vector<SplitCase> cases = {
      {"$.data.list[*].name", {{"$.data.list[*].name", "", K::Json}}},
      {"@json:$.name", {{"$.name", "", K::Json}}},
      {"@css:div.item@outerHtml@css:a@href",
       {{"div.item@outerHtml", "", K::Html}, {"a@href", "", K::Html}}},
      {"class.title@text##\\s+##-", {{"class.title@text", "\\s+##-", K::Default}}},
      {"a@text@json:$.x##y", {{"a@text", "", K::Default}, {"$.x", "y", K::Json}}},
      {"@xpath://a@regex:x", {{"@xpath://a", "", K::Default}, {"@regex:x", "", K::Default}}},
      {"@regexp:a", {{"@regexp:a", "", K::Default}}},
      {"x@http:y@match:z@replace:w@encode:v@decode:u",
       {{"x", "", K::Default},
        {"@http:y", "", K::Default},
        {"@match:z", "", K::Default},
        {"@replace:w", "", K::Default},
        {"@encode:v", "", K::Default},
        {"@decode:u", "", K::Default}}},
      {"$x@css:", {{"$x", "", K::Json}, {"", "", K::Html}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(split_rule(c.rule), c.segments);
  }
}

// The error field decides how a row is checked: if it is empty the evaluation must succeed, even
// where the expected text is empty as well.
struct StringCase {
  const char* label;
  std::string rule;
  std::string content;
  // No value here means a null pointer is passed, which is different from passing an object that
  // lacks the key.
  std::optional<nlohmann::json> variables;
  std::string expected;
  std::string error;  // when the evaluation fails
};

TEST(EvaluateString, RuleLanguageCases) {
  // Operators bind in a fixed order: "&&" splits before "||", so ".none||.b&&span" is (.none or
  // .b) joined with span, giving "乙  x". A replacement runs on each part before the join: "一  二"
  // loses its spaces while the two spaces before "乙" remain. A bad pattern matters only when there
  // is text to apply it to. An empty alternative is passed over, but one that fails ends the
  // evaluation.
  const std::vector<StringCase> cases = {
      {"empty rule", "", kHtml, std::nullopt, "", ""},
      {"alternative falls through an empty result", "@css:.none@text||.b@text", kHtml, std::nullopt,
       "乙", ""},
      {"all alternatives empty", "@css:.none@text||.gone@text", kHtml, std::nullopt, "", ""},
      {"conjunction drops empty parts", "@css:.b@text&&.none@text", kHtml, std::nullopt, "乙", ""},
      {"conjunction joins with two spaces", "@css:.b@text&&span@text", kHtml, std::nullopt, "乙  x",
       ""},
      {"a||b&&c splits at && first", "@css:.none@text||.b@text&&span@text", kHtml, std::nullopt,
       "乙  x", ""},
      {"an error in an alternative is not skipped", "$.missing||$.title", kJson, std::nullopt, "",
       "Invalid value type"},
      {"json path", "$.data.list[0].id", kJson, std::nullopt, "1", ""},
      {"json prefix is stripped", "@json:$.title", kJson, std::nullopt, "T", ""},
      {"two html segments", "@css:div.item@outerHtml@css:a@href", kHtml, std::nullopt, "/1  /2",
       ""},
      {"selector without a word is a word", "@css:div.item", kHtml, std::nullopt, "", ""},
      {"text of the whole document", "@css:text", kHtml, std::nullopt, "一二 乙 x", ""},
      {"replacement applies to each part", "@css:a@text&&.b@text##\\s+", kHtml, std::nullopt,
       "一二  乙", ""},
      {"replacement with a group", "@css:.b@text##(乙)##[$1]", "<p class=b>甲乙</p>", std::nullopt,
       "甲[乙]", ""},
      {"bad pattern on an empty result", "@css:.none@text##(", kHtml, std::nullopt, "", ""},
      {"bad pattern on a result", "@css:.b@text##(", kHtml, std::nullopt, "", "missing ): ("},
      {"template with a variable", "{{page}}", "", nlohmann::json{{"page", 3}}, "3", ""},
      {"template keeps outside text", "/s?q={{key}}&p={{page}}", "",
       nlohmann::json{{"key", "书 名"}, {"page", 2}}, "/s?q=书 名&p=2", ""},
      {"template evaluates other expressions", "<{{ $.title }}>", kJson,
       nlohmann::json{{"page", 1}}, "<T>", ""},
      {"template result is not trimmed", " {{page}} ", "", nlohmann::json{{"page", 1}}, " 1 ", ""},
      {"template variable of the wrong type", "{{page}}", "", nlohmann::json{{"page", nullptr}}, "",
       "Invalid value type"},
      {"template without variables", "{{$.id}}-{{$.title}}", kJson, std::nullopt, "9-T", ""},
      {"first }} before first {{ is not a template", "}}{{$.title", kJson, std::nullopt, "", ""},
      {"a url without braces is a rule", "http://a.b/c", "", std::nullopt, "", ""},
      {"two dots are TYPE.NAME.N", "http://a.b.c/d", "", std::nullopt, "",
       "invalid digit found in string"},
      {"get of a missing key", "@get:{nothing}", "", std::nullopt, "",
       "the value of key nothing is not found"},
      {"json on html", "$.a", kHtml, std::nullopt, "", "*"},
      {"unterminated selector", "@css:div[@text", kHtml, std::nullopt, "", "Invalid selector"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AnalyzerManager m;
    // The pointer refers into the row itself, which outlives the call.
    auto r = m.evaluate_string(c.rule, c.content, c.variables ? &*c.variables : nullptr);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << *r;
      // "*" accepts any error text, for rows where only the failure matters.
      if (c.error != "*") {
        EXPECT_EQ(r.error().text(), c.error);
      }
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, c.expected);
  }
}

// The calls below depend on one another: each @put leaves a value in the manager that a later
// @get, or a copy, reads.
TEST(EvaluateString, PutAndGetAcrossRulesAndCopies) {
  AnalyzerManager m;
  // The @put part is evaluated against the same content, stored, and removed from the rule, so
  // only $.title forms the result. The number 2 is stored as the string "2".
  auto name = m.evaluate_string("@put:{bid:$.data.list[1].id}$.title", kJson);
  ASSERT_TRUE(name.has_value()) << name.error().text();
  EXPECT_EQ(*name, "T");
  EXPECT_EQ(m.variables().at("bid"), "2");

  nlohmann::json vars = {{"page", 2}};
  // With a template in the rule the surrounding text is kept literally, so the stored bid and the
  // page number are simply put in place: "/book/" + "2" + "/" + "2" + ".html".
  auto url = m.evaluate_string("/book/@get:{bid}/{{page}}.html", "", &vars);
  ASSERT_TRUE(url.has_value()) << url.error().text();
  EXPECT_EQ(*url, "/book/2/2.html");

  // Without a template the text left after @get is evaluated as a rule.
  auto ruled = m.evaluate_string("@get:{css}@text", "<p>内容</p>");
  ASSERT_FALSE(ruled.has_value());  // "css" was never stored
  ASSERT_TRUE(m.evaluate_string("@put:{w: tag.p }", "<p>x</p>").has_value());
  EXPECT_EQ(m.variables().at("w"), "");  // "tag.p" converts to the word "p": no such attribute
  // This stores the class attribute's value, "tag.p", which is itself valid rule text. The next
  // @get therefore expands to "tag.p@text" and selects the paragraph.
  ASSERT_TRUE(m.evaluate_string("@put:{sel:@css:p@class}", "<p class=\"tag.p\">x</p>").has_value());
  auto via_get = m.evaluate_string("@get:{sel}@text", "<p>正文</p>");
  ASSERT_TRUE(via_get.has_value()) << via_get.error().text();
  EXPECT_EQ(*via_get, "正文");

  // A copy has its own variables. Later changes on either side must stay there: bid becomes "9" in
  // m only, and later exists in the copy only.
  AnalyzerManager copy = m;
  ASSERT_TRUE(copy.evaluate_string("@put:{later:$.title}", kJson).has_value());
  ASSERT_TRUE(m.evaluate_string("@put:{bid:$.id}", kJson).has_value());
  EXPECT_EQ(copy.variables().at("bid"), "2");
  EXPECT_EQ(m.variables().at("bid"), "9");
  EXPECT_FALSE(m.variables().contains("later"));

  // An error in the stored rule ends the evaluation.
  auto bad = m.evaluate_string("@put:{k:$.data}$.title", kJson);
  // $.data is an object and has no string form here, so $.title is not returned although it would
  // succeed alone.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "Invalid value type");
}

// Elements are compared as text: JSON values in serialized form, so strings keep their quotes, and
// HTML elements with their own tags.
struct ListCase {
  const char* label;
  std::string rule;
  std::string content;
  std::vector<std::string> expected;
  // Any text here only marks the row as failing; the message itself is not compared.
  std::string error;
};

TEST(EvaluateList, ListCases) {
  // No match differs by kind: JSON gives one element "null", while HTML and default rules give an
  // empty list. Between segments the elements are glued into one text. Two div elements are still
  // usable HTML, but two JSON objects in a row are not one JSON document, so a following json
  // segment works only after a single element.
  const std::vector<ListCase> cases = {
      {"json array elements",
       "$.data.list",
       kJson,
       {R"({"name":"A","id":1})", R"({"name":"B","id":2})"},
       ""},
      {"json strings keep quotes", "$.data.list[*].name", kJson, {"\"A\"", "\"B\""}, ""},
      {"json nothing matched", "$.none", kJson, {"null"}, ""},
      {"html nothing matched", "@css:div.none", kHtml, {}, ""},
      {"default nothing matched", "class.none", kHtml, {}, ""},
      {"html elements",
       "@css:div.item a",
       kHtml,
       {R"(<a href="/1">一</a>)", R"(<a href="/2">二</a>)"},
       ""},
      {"&& concatenates",
       "@css:span&&p.b",
       kHtml,
       {"<span>x</span>", R"(<p class="b"> 乙 </p>)"},
       ""},
      {"|| takes the first non-empty", "@css:.none||span", kHtml, {"<span>x</span>"}, ""},
      {"|| with all empty", "@css:.none||.gone", kHtml, {}, ""},
      {"replacement is ignored", "@css:span##x##y", kHtml, {"<span>x</span>"}, ""},
      {"second segment sees glued elements",
       "@css:div.item@css:a",
       kHtml,
       {R"(<a href="/1">一</a>)", R"(<a href="/2">二</a>)"},
       ""},
      {"json after several elements fails", "$.data.list@json:$.name", kJson, {}, "*"},
      {"json after one element", "$.data@json:$.list[0]", kJson, {R"({"name":"A","id":1})"}, ""},
      {"selector with @ fails", "@css:a@href", kHtml, {}, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AnalyzerManager m;
    auto r = m.evaluate_list(c.rule, c.content);
    if (!c.error.empty()) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, c.expected);
  }
}

}  // namespace
}  // namespace quire::book_source

namespace quire::book_source {
namespace {

TEST(RuleRobustness, BadInputGivesErrorsNotCrashes) {
  // The brackets balance, so this is well-formed JSON and differs from ordinary input by its depth
  // alone.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The same idea with objects: 50000 openings of {"a": around the number 1, then as many closing
  // braces.
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 50000; ++i) s += R"({"a":)";
    s += "1";
    s += std::string(50000, '}');
    return s;
  }();
  struct Case {
    const char* label;
    std::string rule;
    std::string content;
    // Selects evaluate_list when true and evaluate_string when false, so both entry points meet
    // bad selectors and deep input.
    bool list;
  };
  const std::vector<Case> cases = {
      {"malformed json content", "$.a", R"({"a":)", false},
      {"trailing text after json", "$.a", R"({"a":1} x)", false},
      {"unterminated selector", "@css:div[class=@text", "<div class=x>1</div>", false},
      {"unterminated selector in a list", "@css:div:not(", "<div></div>", true},
      {"unterminated json path", "$.a[", R"({"a":[1]})", false},
      {"bad replacement pattern", "@css:p@text##(?<=x)", "<p>x</p>", false},
      {"deep json, string", "$..a", deep_object, false},
      {"deep json, elements", "$[0]", deep, true},
      {"deep json array, string", "$[0][0]", deep, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AnalyzerManager m;
    if (c.list) {
      auto r = m.evaluate_list(c.rule, c.content);
      ASSERT_FALSE(r.has_value());
      // Having an error is not enough; it must also say something.
      EXPECT_FALSE(r.error().text().empty());
    } else {
      auto r = m.evaluate_string(c.rule, c.content);
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_FALSE(r.error().text().empty());
    }
  }
}

}  // namespace
}  // namespace quire::book_source
