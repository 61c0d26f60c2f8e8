#include "book_source/analyzer/css.h"

#include <gtest/gtest.h>

#include <string>

#include "book_source/analyzer/html.h"

namespace quire::book_source {
namespace {

constexpr const char* kPage = R"(<!DOCTYPE html>
<html id="root"><head id="head"><title id="t">T</title></head>
<body id="body">
 <div id="d1" class="box main" lang="en-US" data-x="hello world">
   <p id="p1" class="a">one</p>
   <p id="p2">two</p>
   <span id="s1">x</span>
   <p id="p3" class="a b">three</p>
   <em id="e1"></em>
 </div>
 <ul id="list"><li id="l1">1</li><li id="l2" class="x">2</li><li id="l3">3</li><li id="l4" class="x">4</li><li id="l5">5</li><li id="l6">6</li></ul>
 <a id="a1" href="https://x.test/a.pdf" title="Go">A</a>
 <a id="a2" href="/b.html">B</a>
 <svg id="g"><foreignObject id="fo"></foreignObject></svg>
 <custom-tag id="c1"></custom-tag>
</body></html>)";

std::string ids(const std::vector<const GumboNode*>& nodes) {
  std::string out;
  for (const GumboNode* n : nodes) {
    if (!out.empty()) out += ' ';
    const char* id = html::attribute(n, "id");
    out += id != nullptr ? id : "?";
  }
  return out;
}

TEST(CssSelector, MatchesInDocumentOrder) {
  struct Case {
    const char* selector;
    const char* ids;
  };
  const Case cases[] = {
      {"p", "p1 p2 p3"},
      {"DIV#d1", "d1"},
      {"#D1", ""},
      {".a", "p1 p3"},
      {".a.b", "p3"},
      {"#d1 p", "p1 p2 p3"},
      {"body > p", ""},
      {"html > body > a", "a1 a2"},
      {"ul#list>li:nth-child(3)", "l3"},
      {"body li", "l1 l2 l3 l4 l5 l6"},
      {"div li", ""},
      {"#p1 + p", "p2"},
      {"#p2 + p", ""},
      {"#p2 + span", "s1"},
      {"#p1 ~ p", "p2 p3"},
      {"#list > *", "l1 l2 l3 l4 l5 l6"},
      {"[href]", "a1 a2"},
      {"[href='/b.html']", "a2"},
      {"a[href^=https]", "a1"},
      {"a[href$=\".pdf\"]", "a1"},
      {"a[href*='x.test']", "a1"},
      {"a[href*='']", ""},
      {"[class~=b]", "p3"},
      {"[lang|=en]", "d1"},
      {"[lang|=en-US]", "d1"},
      {"[lang|=e]", ""},
      {"[data-x~=world]", "d1"},
      {"[data-x~='hello world']", ""},
      {"[title=go i]", "a1"},
      {"[title=go]", ""},
      {"[TITLE=Go]", "a1"},
      {"li:nth-child(2n+1)", "l1 l3 l5"},
      {"li:nth-child(odd)", "l1 l3 l5"},
      {"li:nth-child(EVEN)", "l2 l4 l6"},
      {"li:nth-child( 2n - 1 )", "l1 l3 l5"},
      {"li:nth-child(-n+2)", "l1 l2"},
      {"li:nth-child(n+5)", "l5 l6"},
      {"li:nth-child(0)", ""},
      {"li:nth-child(2 of .x)", "l4"},
      {"li:nth-child(n of .x)", "l2 l4"},
      {"li:nth-child(-n+1 of .x)", "l2"},
      {"li:nth-last-child(n of .x)", "l2 l4"},
      {"li:nth-last-child(-n+1 of .x)", "l4"},
      {"li:nth-last-child(1)", "l6"},
      {"li:nth-last-child(-n+2)", "l5 l6"},
      {"#d1 p:nth-of-type(2)", "p2"},
      {"#d1 :nth-of-type(1)", "p1 s1 e1"},
      {"#d1 p:nth-last-of-type(1)", "p3"},
      {"li:nth-last-of-type(2)", "l5"},
      {"#d1 > :first-child", "p1"},
      {"#d1 > :last-child", "e1"},
      {"p:first-of-type", "p1"},
      {"p:last-of-type", "p3"},
      {"#d1 span:only-of-type", "s1"},
      {"#d1 p:only-of-type", ""},
      {"title:only-child", "t"},
      {":root", "root"},
      {"em:empty", "e1"},
      {"p:empty", ""},
      {"#d1 > :not(p)", "s1 e1"},
      {"#d1 > :not(p, em)", "s1"},
      {":is(#a2, #p1, #l2)", "p1 l2 a2"},
      {":where(#l1)", "l1"},
      {"li:is(:nth-of-type(n+2):not(:nth-of-type(n+4)))", "l2 l3"},
      {"li:not(:nth-of-type(1),:nth-of-type(2))", "l3 l4 l5 l6"},
      {"li:is(:nth-last-of-type(1))", "l6"},
      {"p, li:first-child", "p1 p2 p3 l1"},
      {"  #a2  ", "a2"},
      {"\t#a2 \n", "a2"},
      {"#\\64 1", "d1"},
      {"foreignObject", "fo"},
      {"svg > foreignobject", "fo"},
      {"custom-tag", "c1"},
      {"*:not(*)", ""},
  };
  html::Document doc = html::Document::parse(kPage);
  for (const Case& c : cases) {
    auto selector = css::Selector::parse(c.selector);
    ASSERT_TRUE(selector.has_value()) << c.selector << ": " << selector.error();
    EXPECT_EQ(ids(selector->select(doc.document())), c.ids) << c.selector;
  }
}

TEST(CssSelector, InvalidSelectorsNameTheProblem) {
  struct Case {
    std::string selector;
    const char* message_part;
  };
  const Case cases[] = {
      {"", "expected a selector, found end of selector"},
      {"   ", "expected a selector"},
      {"div[", "expected an attribute name"},
      {"div[href", "expected \"]\" or an attribute operator"},
      {"a[href='x", "unterminated string"},
      {"a[href=x y]", "expected \"]\""},
      {"p:nth-child(", "expected an+b"},
      {"p:nth-child(2n+", "expected a number"},
      {"p:nth-child(2n+1", "expected \")\""},
      {"p:hover", "unsupported pseudo-class \":hover\""},
      {"p:has(a)", "unsupported pseudo-class \":has()\""},
      {"p::before", "pseudo-elements are not supported"},
      {"div >", "expected a selector, found end of selector"},
      {"div,,p", "expected a selector, found \",\""},
      {":not(p", "expected \")\""},
      {"a@href", "unexpected \"@\""},
      {".0a", "expected a class name"},
      {"#", "expected an id"},
      {"a)", "unexpected \")\""},
      {"li:nth-child(\xE4\xB8\xAD)", "expected an+b, found \"\xE4\xB8\xAD\" at"},
      {std::string(100, '(') , "expected a selector"},
      {[] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += ":not(";
         s += "p";
         for (int i = 0; i < 100; ++i) s += ")";
         return s;
       }(),
       "selector nested too deeply"},
      {[] {
         std::string s;
         for (int i = 0; i < 1000; ++i) s += "p ";
         return s;
       }(),
       "selector too long"},
  };
  for (const Case& c : cases) {
    auto selector = css::Selector::parse(c.selector);
    ASSERT_FALSE(selector.has_value()) << c.selector;
    EXPECT_TRUE(selector.error().starts_with("Invalid selector \"")) << selector.error();
    EXPECT_NE(selector.error().find(c.message_part), std::string::npos)
        << c.selector.substr(0, 40) << " -> " << selector.error();
    EXPECT_NE(selector.error().find(" at position "), std::string::npos) << selector.error();
  }
}

TEST(CssSelector, LongChainsOfAncestorsAndSiblingsMatch) {
  // Deep nesting and long sibling lists: every match needs the whole chain.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<span>";
  deep += "<i id=leaf>x</i>";
  std::string wide = "<ul>";
  for (int i = 0; i < 5000; ++i) wide += "<li>x</li>";
  wide += "<li id=last>y</li></ul>";
  struct Case {
    std::string page;
    const char* selector;
    const char* ids;
  };
  const Case cases[] = {
      {deep, "span span span span span i", "leaf"},
      {deep, "div i", ""},
      {deep, "body > span span > i", "leaf"},
      {wide, "li ~ li ~ li#last", "last"},
      {wide, "ol ~ li", ""},
      {wide, "li:nth-of-type(5001)", "last"},
      {wide, "li:nth-child(5001 of li)", "last"},
      {wide, "li:nth-last-child(1 of :not(#last)) + li", "last"},
  };
  for (const Case& c : cases) {
    html::Document doc = html::Document::parse(c.page);
    auto selector = css::Selector::parse(c.selector);
    ASSERT_TRUE(selector.has_value()) << selector.error();
    EXPECT_EQ(ids(selector->select(doc.document())), c.ids) << c.selector;
  }
}

}  // namespace
}  // namespace quire::book_source

namespace quire::book_source {
namespace {

// Random strings over the selector alphabet: each parses or fails with a message.
TEST(CssSelector, ArbitraryTextParsesOrFails) {
  const std::string alphabet = "ab#.[]()=~|^$*'\"\\:,>+ -n0129ofdivnotis\n";
  html::Document doc = html::Document::parse(kPage);
  uint64_t state = 42;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>(state >> 33);
  };
  size_t parsed = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    size_t len = next() % 24;
    for (size_t k = 0; k < len; ++k) text += alphabet[next() % alphabet.size()];
    auto selector = css::Selector::parse(text);
    if (selector) {
      ++parsed;
      selector->select(doc.document());
    } else {
      EXPECT_TRUE(selector.error().starts_with("Invalid selector")) << text;
    }
  }
  EXPECT_GT(parsed, 0u);
}

}  // namespace
}  // namespace quire::book_source
