// The rule language as public book-source collections write it, case by case over four small
// pages: a search result page (h1), a table of contents (h2), a chapter (h3) and a JSON answer
// (j1).
#include "book_source/analyzer_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "book_source/markup.h"
#include "text/utf8.h"

namespace quire::book_source {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUIRE_SOURCE_DIR) + "/tests/fixtures/book_source/dialect/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Content page(const std::string& name) {
  return Content(fixture(name), "https://www.example.com/x");
}

// The content a case runs on: a whole page, or one element of it.
Content on(AnalyzerManager& m, const std::string& where) {
  if (where == "j1") return page("j1.json");
  if (where == "h1" || where == "h2" || where == "h3") return page(where + ".html");
  auto pick = [&](const std::string& file, const std::string& rule, std::size_t i) {
    auto l = m.list(rule, page(file));
    EXPECT_TRUE(l && l->size() > i) << rule;
    return l && l->size() > i ? (*l)[i] : Content();
  };
  if (where == "li0") return pick("h1.html", "@css:ul.books > li", 0);
  if (where == "li1") return pick("h1.html", "@css:ul.books > li", 1);
  if (where == "ul") return pick("h1.html", "@css:ul.books", 0);
  if (where == "j1.0") return pick("j1.json", "$.data.list[*]", 0);
  if (where == "j1.1") return pick("j1.json", "$.data.list[*]", 1);
  ADD_FAILURE() << "no such content " << where;
  return Content();
}

Content resolve_fixture(AnalyzerManager& m, std::string where) {
  if (where == "j1") return page("j1.json");
  return on(m, where);
}

struct Case {
  std::string where;
  std::string rule;
  std::string expected;  // values joined by "\n"; for lists each element's text joined by "|"
  enum Kind { String, List, Chapter } kind = String;
};

std::string element_text(const Content& c) {
  if (c.json()) return c.source();
  if (c.groups())
    return c.groups()->size() > 2 ? (*c.groups())[2] + "/" + (*c.groups())[1] : c.source();
  return markup::text(c.node());
}

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    AnalyzerManager m;
    Content content = resolve_fixture(m, c.where);
    if (c.kind == Case::List) {
      auto l = m.list(c.rule, content);
      ASSERT_TRUE(l) << c.rule << ": " << l.error().text();
      std::string got;
      for (std::size_t i = 0; i < l->size(); ++i) got += (i ? "|" : "") + element_text((*l)[i]);
      EXPECT_EQ(got, c.expected) << c.rule << " on " << c.where;
      continue;
    }
    auto s = m.string(c.rule, content);
    ASSERT_TRUE(s) << c.rule << ": " << s.error().text();
    std::string got = c.kind == Case::Chapter ? markup::format_content(*s) : *s;
    EXPECT_EQ(got, c.expected) << c.rule << " on " << c.where;
  }
}

TEST(Rules, ModePrefixes) {
  run({
      {"h1", "@CSS:.books li a@text", "Alpha\nBeta\nGamma"},
      {"j1", "@Json:$.data.total", "2"},
      {"j1", "$.data.list[0].title", "Alpha"},
      {"h1", "//li[@class=\"item hot\"]/a/text()", "Beta"},
  });
}

TEST(Rules, CssPieces) {
  run({
      {"h1", "@css:li.hot > a@href", "/book/2/"},
      {"h1", "@css:.books li:eq(2) .au@text", "Cy"},
      {"h1", "@css:ul.books > li", "Alpha Ann 2k|Beta Bob 5k|Gamma Cy 9k", Case::List},
      // Split at the last "@"; without an extractor the text.
      {"h1", "@css:a[href=\"/book/1/\"]@text", "Alpha"},
      {"h1", "@css:li.hot a", "Beta"},
  });
}

TEST(Rules, StepsCountWithinEachContext) {
  run({
      {"h1", "class.books@tag.li@tag.a.0@text", "Alpha\nBeta\nGamma"},
      {"h1", "class.books@tag.a.0@text", "Alpha"},
  });
}

TEST(Rules, Combinators) {
  run({
      {"li0", "class.au.0@text&&tag.i.0@text", "Ann\n2k"},
      {"ul", "class.au@text&&tag.i@text", "Ann\nBob\nCy\n2k\n5k\n9k"},
      {"li0", "class.au.0@text&&tag.i.0@text##\\n##/", "Ann/2k"},
      {"li1", "class.nothing@text||class.au@text", "Bob"},
      {"ul", "tag.span%%tag.i", "Ann|2k|Bob|5k|Cy|9k", Case::List},
      // A failing alternative is empty: a JSON path on HTML falls through.
      {"li1", "$.x||class.au@text", "Bob"},
  });
}

TEST(Rules, TemplatesAndLegacyPaths) {
  run({
      {"j1.0", "https://api.example.com/book?id={{$.id}}", "https://api.example.com/book?id=7"},
      {"li0", "{{@@class.au@text}} / {{@@tag.i@text}}", "Ann / 2k"},
      {"j1.1", "/book/{$.id}/index.html", "/book/8/index.html"},
  });
}

TEST(Rules, PutAndGet) {
  AnalyzerManager m;
  Content item = on(m, "j1.0");
  auto name = m.string("$.title@put:{bid:$.id}", item);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "Alpha");
  auto url = m.string("/read/@get:{bid}/{$.cid}", Content("{\"cid\":3}"));
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "/read/7/3");
  // An unknown key is empty.
  EXPECT_EQ(*m.string("/read/@get:{nothing}", Content("x")), "/read/");
}

TEST(Rules, JsonPaths) {
  run({
      {"j1", "$.data.list[*]",
       "{\"id\":7,\"title\":\"Alpha\",\"author\":{\"name\":\"Ann\"},\"tags\":[\"fantasy\","
       "\"ongoing\"],\"cover\":\"/c/"
       "7.jpg\"}|{\"id\":8,\"title\":\"Beta\",\"author\":{\"name\":\"Bob\"},\"tags\":[],\"words\":"
       "12000}",
       Case::List},
      {"j1.0", "$.tags", "fantasy\nongoing"},
      {"j1.1", "$.tags", ""},
      {"j1.0", "$.author", "{\"name\":\"Ann\"}"},
      {"j1.0", "$.words||$.size", ""},
      {"j1", "$..name", "Ann\nBob"},
      {"j1", "$.data.list[?(@.id > 7)].title", "Beta"},
      {"j1.1", "author.name", "Bob"},
      {"j1", "$.data.list.[1].title", "Beta"},
      {"j1.0", "$.missing||title", "Alpha"},
  });
}

TEST(Rules, XPath) {
  run({
      {"h2", "//dt[2]/following-sibling::dd/a/@href", "1.html\n2.html\n3.html"},
      {"h1", "//meta[@property=\"og:novel:author\"]/@content", "Ann Lee"},
      {"h2", "//div[@id=\"toc\"]//dd[position()>2]/a", "Chapter 1|Chapter 2|Chapter 3", Case::List},
      {"h1", "@XPath://li[2]/span", "Bob"},
  });
}

TEST(Rules, SelectorTypes) {
  run({
      {"h1", "class.item hot@tag.a@text", "Beta"},
      {"h1", "text.下一页@href", "?page=2"},
      {"h1", "id.result@children@tag.li.2@class.au@text", "Cy"},
      {"h1", "[property=og:novel:author]@content", "Ann Lee"},
      {"h1", "[property=\"og:novel:author\"]@content", "Ann Lee"},
      {"h1", "[property='og:novel:category']@content", "Fantasy"},
      {"h1", "[property~=category]@content", "Fantasy"},
  });
}

TEST(Rules, Positions) {
  run({
      {"h1", "tag.li.-1@tag.a@text", "Gamma"},
      {"h1", "tag.li.0:2@tag.i@text", "2k\n9k"},
      {"h1", "tag.li!0@class.au@text", "Bob\nCy"},
      {"h2", "id.toc@tag.dd!0:1@tag.a", "Chapter 1|Chapter 2|Chapter 3", Case::List},
      {"h2", "id.toc@tag.dd[2:]@tag.a", "Chapter 1|Chapter 2|Chapter 3", Case::List},
      {"h1", "tag.li[-1:0]@tag.a@text", "Gamma\nBeta\nAlpha"},
      {"h2", "dd.-1@a@href", "3.html"},
      {"h1", "tag.li[2,0]@tag.a@text", "Gamma\nAlpha"},
      {"h1", "tag.li[!1]@tag.a@text", "Alpha\nGamma"},
      {"h1", "tag.li.!0@tag.a@text", "Beta\nGamma"},
      {"h1", "tag.li.7@tag.a@text", ""},
      // A bare position is a child with that index.
      {"h1", "class.books@.1@tag.a@text", "Beta"},
      {"h1", "class.books@[2]@tag.a@text", "Gamma"},
  });
}

TEST(Rules, NextPageLinks) {
  run({
      {"h3", "id.next@href", "1_2.html"},
      {"h3", "text.下一章@href", "2.html"},
      {"h1", "text.下一章@href", ""},
  });
}

TEST(Rules, JsoupCssExtensions) {
  run({
      {"h1", "@css:li:lt(1) a@text", "Alpha"},
      {"h1", "@css:li:gt(0) a@text", "Beta\nGamma"},
      {"h1", "@css:li:contains(BOB) a@text", "Beta"},
      {"h1", "@css:p:containsOwn(hello)@ownText", "Hello world"},
      {"h1", "@css:li:matches(C[a-z]) a@text", "Gamma"},
      {"h1", "@css:li:has(span.au) > i@text", "2k\n5k\n9k"},
      {"h1", "@css:li:not(.hot) > a@text", "Alpha\nGamma"},
      {"h1", "@css:a[href$=2/]@text", "Beta"},
      {"h1", "@css:a[href^=?]@text", "1\n下一页"},
      {"h1", "@css:a[href*=ok/3]@text", "Gamma"},
      {"h1", "@css:[property~=category|status]@content", "Fantasy"},
      {"h1", "@css:meta[property=og:novel:author]@content", "Ann Lee"},
  });
}

TEST(Rules, JavaRegexFeatures) {
  run({
      {"h1", "class.note@text##\\u0048ello##Hi", "Hi bold world"},
      {"h1", "class.note@text##\\h##_", "Hello_bold_world"},
      {"h1", "class.note@text##(?<!Hello )world##earth", "Hello bold earth"},
      {"h1", "class.note@text##l++o##0", "He0 bold world"},
      {"h1", "class.note@text##(?i)HELLO##hey", "hey bold world"},
      {"h1", "class.note@text##(\\w+) (\\w+)##$2 $1", "bold Hello world"},
      {"h1", "class.note@text##o##\\$", "Hell$ b$ld w$rld"},
  });
}

TEST(Rules, ListReversal) {
  run({
      {"h2", "-id.toc@tag.dd[2:]@tag.a", "Chapter 3|Chapter 2|Chapter 1", Case::List},
  });
}

// Choices where the collections leave the meaning open, each pinned.
TEST(Rules, OpenPointsAsChosen) {
  run({
      // A leading "+" in a list rule changes nothing.
      {"h1", "+@css:.books li", "Alpha Ann 2k|Beta Bob 5k|Gamma Cy 9k", Case::List},
      // Mixed operators: split at the kind met first, each part a rule again.
      {"li1", "class.nothing@text||class.au@text&&tag.i@text", "Bob\n5k"},
      // class.A B: every listed class, in any order.
      {"h1", "class.hot item@tag.a@text", "Beta"},
      // Typed selectors look below the context element, not at it.
      {"li0", "tag.li@text", ""},
      {"li0", "@css:li > a@text", "Alpha"},
      // An index listed twice is taken once.
      {"h1", "tag.li[0,0,1]@tag.a@text", "Alpha\nBeta"},
      // A string rule's values are joined by line feeds.
      {"h1", "tag.i@text", "2k\n5k\n9k"},
  });
}

TEST(Rules, Extractors) {
  run({
      {"h1", "class.note@text", "Hello bold world"},
      {"h1", "class.note@ownText", "Hello world"},
      {"h1", "class.note@textNodes", "Hello\nworld"},
      {"h3", "id.content@text", "First line. Second line. Third line. Visit example.com"},
      {"h3", "id.content@textNodes", "First line.\nSecond line."},
      {"h3", "id.content@html", "First line.\nSecond line.\nThird line.\nVisit example.com",
       Case::Chapter},
      {"h1", "class.note@html", "<p class=\"note\">Hello <b>bold</b> world</p>"},
  });
  // Lone extractors run on the element itself.
  AnalyzerManager m;
  auto links = m.list("id.toc@dd@a", page("h2.html"));
  ASSERT_TRUE(links);
  std::string got;
  for (const auto& l : *links) got += *m.string("text", l) + "/" + *m.string("href", l) + " ";
  EXPECT_EQ(
      got, "Chapter 9/9.html Chapter 8/8.html Chapter 1/1.html Chapter 2/2.html Chapter 3/3.html ");
}

TEST(Rules, TextKeepsTheLinesInAChapter) {
  // A string rule collapses the text; a chapter's content rule keeps its lines (a choice:
  // sites that break lines in their source, or with <br>, keep their paragraphs).
  AnalyzerManager m;
  Content chapter(fixture("h3.html"));
  EXPECT_EQ(*m.string("id.content@text", chapter),
            "First line. Second line. Third line. Visit example.com");
  EXPECT_EQ(*m.chapter_text("id.content@text", chapter),
            "First line.\nSecond line.\nThird line.\nVisit example.com");
  EXPECT_EQ(*m.chapter_text("tag.p@text", Content("<p>a\nb</p>")), "a\nb");
}

TEST(Rules, RegexSuffixes) {
  run({
      {"h1", "class.note@text##\\s*bold\\s*", "Helloworld"},
      {"h1", "tag.li.0@tag.i@text##(\\d+)k##$1 thousand", "2 thousand"},
      {"h3", "id.content@html##Visit.*", "First line.\nSecond line.\nThird line.", Case::Chapter},
      {"h1", "##og:novel:author\" content=\"([^\"]+)\"##$1###", "Ann Lee"},
      {"h2", "##href=\"(\\d+)\\.html\"##/read/$1###", "/read/9"},
      // No match with ###: empty.
      {"h2", "##nothing(\\d)##$1###", ""},
      // Pairs in a row; a Java escape of a non-ASCII character; look-behind through PCRE2.
      {"h1", "class.note@text##Hello##Hi##world##there", "Hi bold there"},
      {"h1", "text.下一页@text##\\下", "一页"},
      {"h1", "class.note@text##(?<=Hello )bold##BOLD", "Hello BOLD world"},
      // A pattern that does not compile is literal text.
      {"h1", "class.note@text##bold(##x", "Hello bold world"},
  });
}

TEST(Rules, PatternsRe2CannotRunStayBounded) {
  // Look-ahead sends the pattern to PCRE2; the nested quantifier on a long run of "a" without
  // the end it wants would take ages without the match limit: the result is "no match".
  AnalyzerManager m;
  Content text(std::string(30000, 'a') + "b");
  auto r = m.string("##(?=a)(a+)+$##x###", text);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  // A back-reference works.
  auto back = m.string("##(\\w)\\1##[$1]###", Content("abccd"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "[c]");
}

TEST(Rules, NestedMatchesAreBounded) {
  // Every element's markup of 3,000 nested elements would be gigabytes.
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "<div>" + std::string(40, 'x');
  AnalyzerManager m;
  auto html = m.string("@css:div@all", Content(deep));
  ASSERT_FALSE(html);
  EXPECT_NE(html.error().text().find("MiB"), std::string::npos);
}

TEST(Rules, AllInOne) {
  run({
      {"h2", ":<dd><a href=\"([^\"]+)\">([^<]+)</a></dd>",
       "Chapter 9/9.html|Chapter 8/8.html|Chapter 1/1.html|Chapter 2/2.html|Chapter 3/3.html",
       Case::List},
      {"h2", "-:<dd><a href=\"([^\"]+)\">([^<]+)</a></dd>",
       "Chapter 3/3.html|Chapter 2/2.html|Chapter 1/1.html|Chapter 8/8.html|Chapter 9/9.html",
       Case::List},
  });
  AnalyzerManager m;
  auto l = m.list(":<dd><a href=\"([^\"]+)\">([^<]+)</a></dd>", page("h2.html"));
  ASSERT_TRUE(l && !l->empty());
  EXPECT_EQ(*m.string("$2", l->front()), "Chapter 9");
  EXPECT_EQ(*m.string("https://www.example.com/c/$1", l->front()),
            "https://www.example.com/c/9.html");
}

TEST(Rules, ScriptsAreMarked) {
  AnalyzerManager m;
  for (std::string rule : {"@js:result.toUpperCase()", "<js>result</js>", "{{key.length}}",
                           "class.item.1@tag.a@text@js:result.toUpperCase()"}) {
    auto r = m.string(rule, page("h1.html"));
    ASSERT_FALSE(r) << rule;
    EXPECT_EQ(r.error().text(), kNeedsScript);
  }
  auto l = m.list("<js>[1,2]</js>", page("h1.html"));
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().text(), kNeedsScript);
}

TEST(Rules, InitSelectsOneContent) {
  AnalyzerManager m;
  auto j = m.element("$.data.list[1]", page("j1.json"));
  ASSERT_TRUE(j);
  EXPECT_EQ(*m.string("title", *j) + "/" + *m.string("author.name", *j), "Beta/Bob");
  auto h = m.element("id.result@class.item.0", page("h1.html"));
  ASSERT_TRUE(h);
  EXPECT_EQ(*m.string("tag.a@text", *h), "Alpha");
}

}  // namespace
}  // namespace quire::book_source
