/*
 * Runs CSS selectors over small parsed pages and compares the ids of the matched elements with an
 * expected list. Most tests hand a page and a table to expect_ids, which parses the page once,
 * then parses each selector, runs it from the document node and turns the result into text through
 * ids. Selectors that must not parse are checked by parts of their error message. The last tests
 * stress the matcher with very long chains and the parser with generated text.
 */
#include "book_source/analyzer/css.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "book_source/analyzer/html.h"

namespace quire::book_source {
namespace {

// Each element carries an id, so a result can be named in full. The line breaks between elements
// become text nodes, which must not count as siblings: #p1 + p still finds p2.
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

// Joins the ids with single spaces in the order given. An element without an id shows as "?", so
// an unexpected match still changes the text and fails the comparison.
std::string ids(const std::vector<const GumboNode*>& nodes) {
  std::string out;
  for (const GumboNode* n : nodes) {
    if (!out.empty()) out += ' ';
    const char* id = html::attribute(n, "id");
    out += id != nullptr ? id : "?";
  }
  return out;
}

struct PageCase {
  const char* selector;
  const char* ids;
};

// ASSERT_TRUE leaves only this function, so a selector that fails to parse skips the rest of its
// table while the calling test goes on. doc has to live through the loop because the selected
// nodes are pointers into its tree.
void expect_ids(const char* page, std::initializer_list<PageCase> cases) {
  html::Document doc = html::Document::parse(page);
  for (const PageCase& c : cases) {
    auto selector = css::Selector::parse(c.selector);
    ASSERT_TRUE(selector.has_value()) << c.selector << ": " << selector.error();
    EXPECT_EQ(ids(selector->select(doc.document())), c.ids) << c.selector;
  }
}

// Results follow the page and not the selector list: :is(#a2, #p1, #l2) gives p1 l2 a2. Tag and
// attribute names ignore case, ids do not, so DIV#d1 matches and #D1 does not.
TEST(CssSelector, MatchesInDocumentOrder) {
  // In an+b, n runs from 0 and positions start at 1: 2n-1 gives -1, 1, 3, 5, so l1 l3 l5, and -n+2
  // gives 2, 1, 0, so l1 l2. With "of .x" only siblings of that class are counted, which makes l4
  // number 2. An empty value for *= matches nothing. In the escaped id, hex 64 is the letter d and
  // the space only ends the escape, so it reads #d1.
  expect_ids(kPage, {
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
                    });
}

TEST(CssSelector, InvalidSelectorsNameTheProblem) {
  struct Case {
    std::string selector;
    const char* message_part;
  };
  // An open parenthesis at the end is an error, while an open attribute selector is closed there;
  // "div[" fails only because it has no name yet. Pseudo-elements parse only at the end of a
  // selector, and :has() is refused inside :has() even through :is(). The message parts leave the
  // position open, which is checked for each case below.
  const Case cases[] = {
      {"", "expected a selector, found end of selector"},
      {"   ", "expected a selector"},
      {"div[", "expected an attribute name"},
      {"div[href x]", "expected \"]\" or an attribute operator"},
      {"a[href='x\ny']", "line break inside a string"},
      {"a[href=x y]", "expected \"]\""},
      {"a[href=]", "expected an attribute value"},
      {"p:nth-child(", "expected an+b"},
      {"p:nth-child(2n+", "expected a number"},
      {"p:nth-child(2n+1", "expected \")\""},
      {"p:hovered", "unsupported pseudo-class \":hovered\""},
      {"p:contains(a)", "unsupported pseudo-class \":contains()\""},
      {"p::nothing", "unsupported pseudo-element \"::nothing\""},
      {"p::part(x)", "unsupported pseudo-element \"::part\""},
      {"p::before span", "a pseudo-element must end the selector"},
      {"p::before.x", "a pseudo-element must end the selector"},
      {"p::before:first-child", "only a user-action pseudo-class may follow"},
      {":not(::before)", "a pseudo-element is not allowed inside a pseudo-class"},
      {":has()", "expected a selector"},
      {":has(> )", "expected a selector"},
      {":has(:has(a))", "\":has()\" is not allowed inside \":has()\""},
      {":is(:has(a :has(b)))", "\":has()\" is not allowed inside"},
      {":lang()", "expected a language range"},
      {"foo|div", "undeclared namespace prefix \"foo\""},
      {"[foo|href]", "undeclared namespace prefix \"foo\""},
      {"svg|", "expected an element name after \"|\""},
      {"div >", "expected a selector, found end of selector"},
      {"div,,p", "expected a selector, found \",\""},
      {":not(p", "expected \")\""},
      {"a@href", "unexpected \"@\""},
      {".0a", "expected a class name"},
      {"#", "expected an id"},
      {"a)", "unexpected \")\""},
      {"li:nth-child(\xE4\xB8\xAD)", "expected an+b, found \"\xE4\xB8\xAD\" at"},
      {std::string(100, '('), "expected a selector"},
      {[] {
         // Well-formed apart from its 100 levels, so only the depth limit can reject it.
         std::string s;
         for (int i = 0; i < 100; ++i) s += ":not(";
         s += "p";
         for (int i = 0; i < 100; ++i) s += ")";
         return s;
       }(),
       "selector nested too deeply"},
      {[] {
         // A flat chain of 1000 steps has no nesting, so the length limit has to catch it.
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

TEST(CssSelector, HasMatchesRelativeSelectors) {
  // Selectors in :has() start at the element being tested, so "> img" finds only a, while "img"
  // also finds b, where the image sits in a span. "~ p" matches all four div elements, as d2 comes
  // after each of them. "+ span ~ p" needs a span right after the element and a later p, which
  // only d has. In a list such as "p, img" one match is enough.
  expect_ids(R"(<body id=bd>
<div id=a><p id=a1>x</p><img id=a2></div>
<div id=b><span id=b1><img id=b2></span></div>
<div id=c></div><p id=c1>after c</p>
<div id=d></div><span id=d1></span><p id=d2></p>
<section id=e><h2 id=e1>t</h2><p id=e2 class=note>n</p></section>)",
             {
                 {"div:has(> img)", "a"},
                 {"div:has(img)", "a b"},
                 {"div:has(+ p)", "c"},
                 {"div:has(~ p)", "a b c d"},
                 {"div:has(~ section h2)", "a b c d"},
                 {"div:has(span img)", "b"},
                 {"div:has(> span > img)", "b"},
                 {"div:has(> img > *)", ""},
                 {":has(> h2 + p.note)", "e"},
                 {":has(> h2 ~ .note)", "e"},
                 {"div:not(:has(*))", "c d"},
                 {"body > :has(p, img)", "a b e"},
                 {":has(+ span ~ p)", "d"},
                 {"section:has(> h2):has(> .note)", "e"},
                 {"section:has(> .note > *)", ""},
                 {":has(#e2) > h2", "e1"},
                 {"body:has(#e1)", "bd"},
             });
}

// States are derived from the markup alone. With no user interaction, :hover, :focus and :visited
// match nothing and :not(:hover) matches each link, while pseudo-elements parse but select no
// element.
TEST(CssSelector, FormControlStatesAsThePageSetsThem) {
  // Of two checked radios in one group the last wins, so i6 is :checked, yet i5 stays :default
  // through its attribute. s1 has no selected option and falls back to its first enabled one, o1;
  // s3 allows several and has no such fallback. A disabled fieldset disables i13 but not i12,
  // which sits in its legend. b1 is the form's first submit button and so its default. ce1
  // inherits editing from ce, and ce2 turns it off.
  expect_ids(R"(<form id=f>
<input id=i1><input id=i2 disabled><input id=i3 type=checkbox checked><input id=i4 type=CheckBox>
<input id=i5 type=radio name=r checked><input id=i6 type=radio name=r checked>
<input id=i7 type=radio name=q><input id=i8 required placeholder=p>
<input id=i9 placeholder=p value=v><input id=i10 readonly><input id=i11 type=hidden>
<textarea id=t1 placeholder=p></textarea><textarea id=t2 readonly>x</textarea>
<select id=s1><option id=o1>a<option id=o2 disabled>b</select>
<select id=s2><option id=o3 disabled>a<option id=o4>b<option id=o5 selected>c</select>
<select id=s3 multiple><option id=o6 selected>a<option id=o7>b</select>
<fieldset id=fs disabled><legend id=lg><input id=i12></legend><input id=i13></fieldset>
<button id=b1>go</button><button id=b2 type=submit>go</button><input id=i14 type=submit>
<progress id=pr1></progress><progress id=pr2 value=1></progress>
</form>
<div id=ce contenteditable><span id=ce1>e</span><span id=ce2 contenteditable=false>n</span></div>
<a id=l1 href=/x>x</a><a id=l2>no</a><map><area id=l3 href=/y></map><link id=l4 href=/z>)",
             {
                 {":enabled",
                  "i1 i3 i4 i5 i6 i7 i8 i9 i10 i11 t1 t2 s1 o1 s2 o4 o5 s3 o6 o7 i12 b1 b2 i14"},
                 {":disabled", "i2 o2 o3 fs i13"},
                 {":checked", "i3 i6 o1 o5 o6"},
                 {":indeterminate", "i7 pr1"},
                 {":default", "i3 i5 i6 o5 o6 b1"},
                 {":required", "i8"},
                 {":optional", "i1 i2 i3 i4 i5 i6 i7 i9 i10 t1 t2 s1 s2 s3 i12 i13"},
                 {":placeholder-shown", "i8 t1"},
                 {":read-write", "i1 i8 i9 t1 i12 ce ce1"},
                 {"input:read-only", "i2 i3 i4 i5 i6 i7 i10 i11 i13 i14"},
                 {":link", "l1 l3"},
                 {":any-link", "l1 l3"},
                 {"a:visited, a:hover, a:focus, a:active, :target, :focus-within", ""},
                 {"a:not(:hover)", "l1 l2"},
                 {"p::before, ::first-line, a:first-letter, a:after, a::marker", ""},
                 {"a:hover::before, a::-webkit-scrollbar", ""},
             });
}

TEST(CssSelector, LangMatchesInheritedLanguagesByRange) {
  // The nearest lang attribute decides, so p1 takes en-US from the root, and the empty lang on p3
  // cuts off the fr above it. A range may skip subtags of the language but not run past its end:
  // de-DE matches de-Latn-DE, and de-Latn-DE-x does not. Case is ignored.
  expect_ids(R"(<html lang=en-US id=h><body>
<div id=d1><p id=p1>x</p></div>
<div id=d2 lang=de-Latn-DE><p id=p2>x</p></div>
<div id=d3 lang=fr><p id=p3 lang="">x</p></div>
<div id=d4 lang=zh-Hant-TW><span id=s4>y</span></div>
<svg><g id=g xml:lang=ja><text id=tx lang=ko>z</text></g></svg>
</body></html>)",
             {
                 {"p:lang(en)", "p1"},
                 {"p:lang(en-US)", "p1"},
                 {"p:lang(en-GB)", ""},
                 {"div:lang(de)", "d2"},
                 {"div:lang(de-DE)", "d2"},
                 {"div:lang(\"*-DE\")", "d2"},
                 {"div:lang(\\*-Latn)", "d2"},
                 {"div:lang(DE-latn)", "d2"},
                 {"div:lang(de-Latn-DE-x)", ""},
                 {"p:lang(fr)", ""},
                 {"div:lang(zh, fr)", "d3 d4"},
                 {"span:lang(zh-TW)", "s4"},
                 {"span:lang(zh-Hans)", ""},
                 {"g:lang(ja)", "g"},
                 {"text:lang(ko)", "tx"},
             });
  // Without a lang attribute the language comes from the meta element, with the spaces around it
  // removed. In the next page the value is a list with a comma, which supplies no language.
  expect_ids(R"(<head><meta http-equiv=Content-Language content=" ja "></head><p id=j>x</p>)",
             {{"p:lang(ja)", "j"}, {"p:lang(en)", ""}});
  expect_ids(R"(<head><meta http-equiv=content-language content="ja, en"></head><p id=j>x</p>)",
             {{"p:lang(ja)", ""}});
}

TEST(CssSelector, NamespacesAndTheHtmlNamespace) {
  // HTML elements have a namespace, so "|div" finds nothing, and the link inside the svg is an SVG
  // element. Attributes differ: a plain [href] means one without a namespace, which leaves out
  // xlink:href on sa, and only [*|href] finds both.
  expect_ids(
      R"(<div id=d1><svg id=s><a id=sa xlink:href=#x><foreignObject id=fo></foreignObject></a>
</svg><math id=m></math><a id=ha href=/y>y</a><custom-tag id=c1></custom-tag></div>)",
      {
          {"svg|foreignObject", "fo"},
          {"html|foreignObject", ""},
          {"html|div", "d1"},
          {"*|custom-tag", "c1"},
          {"|div", ""},
          {"|*", ""},
          {"svg|*", "s sa fo"},
          {"math|*", "m"},
          {"html|a", "ha"},
          {"*|a", "sa ha"},
          {"[xlink|href]", "sa"},
          {"[href]", "ha"},
          {"[|href]", "ha"},
          {"[*|href]", "sa ha"},
          {"[html|href]", ""},
          {"svg|a[xlink|href='#x']", "sa"},
      });
}

TEST(CssSelector, AttributeValuesFollowTheHtmlCaseRule) {
  // HTML compares the values of some attributes, here type, dir and align, without case, but only
  // on HTML elements: [type=text] finds i1 and i2 and leaves out g1. title and data-x are compared
  // exactly. The flag i ignores case and s forces an exact match, so "Center" does not end in
  // ENTER under s.
  expect_ids(R"(<input id=i1 type=TEXT><input id=i2 type=text>
<div id=d1 dir=RTL title=Go data-x=Ab align=Center></div><div id=d2 dir=rtl title=go data-x=ab>
</div><svg><g id=g1 type=TEXT></g></svg>)",
             {
                 {"[type=text]", "i1 i2"},
                 {"[type=text s]", "i2"},
                 {"[type=\"TEXT\" i]", "i1 i2 g1"},
                 {"[type=TEXT]", "i1 i2 g1"},
                 {"[type*=EX]", "i1 i2 g1"},
                 {"[dir=rtl]", "d1 d2"},
                 {"[dir|=RTL s]", "d1"},
                 {"[title=go]", "d2"},
                 {"[title=go i]", "d1 d2"},
                 {"[data-x^=a]", "d2"},
                 {"[data-x^=a i]", "d1 d2"},
                 {"[align$=ENTER]", "d1"},
                 {"[align$=ENTER S]", ""},
                 // An attribute selector at the end of the text is closed there.
                 {"div[title=go", "d2"},
                 {"div[title", "d1 d2"},
                 {"div[title=\"Go", "d1"},
                 {"div[title='Go\\", "d1"},
                 {"div[dir=rtl s", "d2"},
             });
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
  // The cases without a match, "div i" and "ol ~ li", have to look through all 5000 ancestors or
  // siblings before they fail. The wide list has 5001 items, so #last is number 5001. In the last
  // case the final item other than #last is number 5000, and the one after it is #last.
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
  // The letters can spell words such as of, div, not and is, and those listed twice are drawn more
  // often. Quotes, a backslash and a line break reach the string and escape handling.
  const std::string alphabet = "ab#.[]()=~|^$*'\"\\:,>+ -n0129ofdivnotis\n";
  html::Document doc = html::Document::parse(kPage);
  // A fixed seed gives the same strings on each run, so a failure can be repeated.
  uint64_t state = 42;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The multiplication wraps at 2^64, which is defined for unsigned values. The low bits of such
    // a generator repeat after short periods, so only the upper 31 are used.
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
  // Without this check a parser that rejects every string would pass the test.
  EXPECT_GT(parsed, 0u);
}

}  // namespace
}  // namespace quire::book_source
