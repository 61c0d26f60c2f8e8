/*
 * Checks that answering an extractor word from the parsed tree gives the same result as writing
 * the element out and parsing that text again as a fragment. A shared helper walks the elements of
 * a page, asks both ways for each word and returns the elements the extractor chose to parse
 * again. One test feeds it fixed shapes and pins that list; another feeds it random markup, where
 * only the equality counts. A third builds pages 200 elements deep and requires that nothing is
 * parsed again.
 */
#include "book_source/analyzer/extract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "book_source/analyzer/html.h"

namespace quire::book_source {
namespace {

const char* const kWords[] = {"text",  "html", "textNodes", "outerHtml", "innerHtml", "id",
                              "class", "href", "lang",      "viewBox",   "HREF"};

// Compares every word on every element of `page` with parsing the element's outer HTML
// again. Returns the ids of the elements below the body answered by parsing again for
// some word.
std::string expect_same_as_reparse(const std::string& page, const std::string& label) {
  // One extractor serves the whole page, so its answers must also hold when many words and
  // elements are asked of the same object in turn. The nodes belong to doc, which has to stay
  // alive for the whole walk.
  html::Document doc = html::Document::parse(page);
  extract::Extractor extractor(doc);
  std::string reparsed;
  for (const GumboNode* e : html::elements_in_order(doc.document())) {
    std::string outer = html::outer_html(e);
    // The parser gives up on some svg and math markup; the page is then parsed without it.
    if (html::Document::parse_fragment(outer).recovered()) continue;
    // Set once some word on this element needs parsing again. The || then stops asking
    // parses_again, while the comparison still runs for every word.
    bool any = false;
    for (const char* word : kWords) {
      any = any || extractor.parses_again(e, word);
      EXPECT_EQ(extractor(e, word), extract::from_fragment(outer, word))
          << label << "\nword " << word << " on " << outer.substr(0, 300);
    }
    std::string tag = html::tag_name(e);
    if (any && tag != "html" && tag != "head" && tag != "body") {
      const char* id = html::attribute(e, "id");
      // Entries follow document order, separated by spaces. An element without an id is listed by
      // its tag name, like the leading ul in "ul l p".
      reparsed += reparsed.empty() ? "" : " ";
      reparsed += id != nullptr ? id : tag;
    }
  }
  return reparsed;
}

// Each extractor word on sloppy shapes, read from the tree, against parsing each
// element's outer HTML again in a body context (the definition of the words).
TEST(Extractor, GivesWhatParsingTheOuterHtmlAgainGives) {
  // The "svg and math" entry shows which foreign elements end up in the list: g, fo, st and mi
  // lose their namespace when their markup stands alone in a body, while a lone svg or math start
  // tag opens its namespace again.
  struct Case {
    const char* name;
    std::string page;
    const char* reparsed;  // the elements answered by parsing their outer HTML again
  };
  // In "paragraph placed into a paragraph" the parser moves the stray p in front of the table, so
  // the tree holds p i inside p o. Written out, the start tag of i closes o, so parsing again
  // gives an o that ends after "A". The tree alone would answer wrongly for o, which is why o is
  // listed and i is not.
  const Case cases[] = {
      {"unclosed div", "<div id=a class=x>one<div id=b>two<div id=c>three", ""},
      {"unclosed font", "<font id=a color=red>one<font id=b>two<p id=p>x<font id=c>three", ""},
      {"unclosed p", "<body id=bd class=b><p id=a>one<p id=b>two<br>three<p id=c>&amp; four", ""},
      {"unclosed li", "<ul id=u><li id=a>one<li id=b>two<ul><li id=c>three</ul><li id=d>", ""},
      {"table with stray text",
       "<div id=w><table id=t>stray<tr id=r><td id=c1 class=x>1<td id=c2>2</table></div>", ""},
      {"table parts alone",
       "<table id=t lang=en><caption id=cap>cap</caption><colgroup id=cg><col id=col>"
       "</colgroup><thead id=th><tr><th id=h>H</th></tr></thead><tbody id=tb><tr id=r> "
       "<td id=c><p id=p class=q>x</p><a href=/a>y</a></td><td id=e></td></tr></tbody>"
       "</table>",
       ""},
      {"nested tables",
       "<table id=o><tr><td id=c1><table id=i><tr id=ir><td id=c2>in</td></tr></table>out"
       "</td></tr></table>",
       ""},
      {"stray element in a table",
       "<div id=w><table id=t><tr><td>1</td></tr><div id=s>stray</div><tr><td>2</td></tr>"
       "</table></div>",
       ""},
      {"paragraph placed into a paragraph",
       "<p id=o>A<table id=t><p id=i>B</p><tr><td>1</td></tr></table>", "o"},
      {"link placed into a link", "<a id=o href=/o>A<table><a id=i href=/i>B</a></table></a>", "o"},
      {"table in a paragraph (quirks mode)", "<p id=p>A<table id=t><tr><td>1</table>B", "p"},
      {"table in a paragraph (standards mode)",
       "<!DOCTYPE html><p id=p>A<table id=t><tr><td>1</table>B", ""},
      {"noscript",
       "<head><noscript id=n1><link id=l href=/x></noscript></head>"
       "<body><noscript id=n2><p id=p>a &amp; b</p></noscript>",
       ""},
      {"template",
       "<template id=t1><p id=p>a</p><td id=c>cell</td></template>"
       "<template id=t2><tr id=r><td id=c2>x</td></tr></template>",
       ""},
      {"list item placed into a paragraph in a list item",
       "<ul><li id=l>a<p id=p>b<table><li id=i>c</li></table></p></li></ul>", "ul l p"},
      {"form in a form", "<form id=f1><div id=d></form><form id=f2><input id=i></form>", "f1"},
      {"plaintext", "<div id=d>a<plaintext id=pt>b</div>c", "d pt"},
      {"carriage returns", "<div id=d title='a&#13;b&#13;&#10;c'>x&#13;y<b id=b>z</b></div>", "d"},
      // Read from the tree: parsing every ancestor again made deep pages quadratic.
      {"carriage return deep inside",
       "<div id=a><div id=b><p id=c>x&#13;</p><span id=s>&#13;&#10;</span></div></div>", ""},
      {"carriage returns beside other nodes",
       "<p id=p>a&#13;<b id=b>&#10;c&#13;</b>&#13;<!-- c -->&#10;d<br>&#13;&#13;&#10;</p>"
       "<div id=d><script id=sc>x&#13;y</script><style>&#13;</style>&#13;</div>",
       ""},
      {"carriage return right after a start tag that drops a line break",
       "<div id=d><pre id=p>&#13;x</pre><textarea id=t>&#13;&#10;y</textarea>"
       "<listing id=l>&#13;</listing><pre id=q>a&#13;</pre></div>",
       "d p t l"},
      {"attributes of nested svg and math",
       "<svg id=s><g id=g1 class=k><g id=g2 viewBox='0 0 1 1' xlink:href=#x xml:lang=en "
       "xmlns:xlink=u title='a&#13;b'>x</g></g><a id=sa xlink:href=#y HREF=/z></a></svg>"
       "<math id=m><mi id=mi definitionURL=u>y</mi></math>",
       "s g1 g2 sa mi"},
      {"svg elements named as a body context drops or rewrites them",
       "<svg><g id=g><td id=t x=1><tr id=r></tr></td><caption id=c></caption>"
       "<isindex id=i></isindex><frame id=f></frame><image id=im href=/i></image></g></svg>",
       "svg g t r c i f im"},
      {"svg and math",
       "<div id=d><svg id=s viewBox='0 0 1 1'><g id=g><foreignObject id=fo><p id=p>x</p>"
       "</foreignObject><style id=st>a&lt;b</style></g></svg><math id=m><mi id=mi>y</mi>"
       "</math></div>",
       "g fo st mi"},
      {"raw text",
       "<div id=d><script id=s>if (a < b && c) {}</script><style>p>a{}</style>"
       "<textarea id=ta>\n\nx &lt; y</textarea><pre id=pr>\n\nz</pre></div>",
       ""},
      {"the whole page",
       "<html id=h lang=zh><head id=hd><title id=tt>T</title></head>"
       "<body id=b class=c><!-- c --><div id=d>x</div></body></html>",
       ""},
      {"frameset",
       "<html><frameset id=fs><frame id=f src=/a><noframes>n</noframes>"
       "</frameset></html>",
       "fs"},
  };
  for (const Case& c : cases) {
    // The list is compared exactly, so a change that parses more elements again fails here even
    // when all its answers stay right.
    EXPECT_EQ(expect_same_as_reparse(c.page, c.name), c.reparsed) << c.name;
  }
}

// The two shapes that were quadratic: a carriage return deep inside, and nested foreign
// elements asked for an attribute. Neither parses any element again.
TEST(Extractor, DeepCarriageReturnsAndNestedSvgAttributesAreReadFromTheTree) {
  std::string deep_cr, deep_svg = "<svg>";
  // Every div stays open, so all 200 enclose the same text. Parsing each one again would read 200
  // + 199 + ... + 1 = 20100 start tags to give 200 answers.
  for (int i = 0; i < 200; ++i) deep_cr += "<div>";
  // The references put real carriage returns into the tree. Written out raw and parsed again, the
  // pair CR LF becomes one line feed and the lone CR another, so the answer is "a\nb\n".
  deep_cr += "a&#13;&#10;b&#13;";
  for (int i = 0; i < 200; ++i) deep_svg += "<g id=\"x\" viewBox=\"0 0 1 1\">";
  struct Case {
    std::string page;
    const char* tag;
    const char* word;
    const char* answer;
  };
  // A g parsed on its own is no svg element, so its attribute names stay in the lower case the
  // tokenizer gives them. That is why "viewbox" finds the value and "viewBox" finds nothing,
  // although the tree spells it viewBox.
  const Case cases[] = {
      {deep_cr, "div", "text", "a\nb\n"},
      {deep_svg, "g", "id", "x"},
      {deep_svg, "g", "viewbox", "0 0 1 1"},
      {deep_svg, "g", "viewBox", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + "@" + c.word);
    html::Document doc = html::Document::parse(c.page);
    extract::Extractor extractor(doc);
    int seen = 0;
    for (const GumboNode* e : html::elements_in_order(doc.document())) {
      if (html::tag_name(e) != c.tag) continue;
      ++seen;
      EXPECT_FALSE(extractor.parses_again(e, c.word));
      EXPECT_EQ(extractor(e, c.word), c.answer);
    }
    // Without this count the test would pass with nothing checked if the page held no element of
    // that tag.
    EXPECT_EQ(seen, 200);
    EXPECT_EQ(extractor.reparsed_bytes(), 0u);
  }
}

// Random sloppy markup from tags that close, nest, move and drop each other.
TEST(Extractor, GivesWhatParsingAgainGivesOnRandomMarkup) {
  // Several tags that switch the parser to raw text, such as <title>, <style> and <xmp>, have no
  // end tag in this list; once one takes effect, the rest of the page is usually its text.
  const char* const pieces[] = {"<div id=a>",
                                "</div>",
                                "<p class=x>",
                                "</p>",
                                "<font color=red>",
                                "</font>",
                                "<li>",
                                "<ul>",
                                "</ul>",
                                "<table>",
                                "</table>",
                                "<tr>",
                                "<td id=c>",
                                "</td>",
                                "<th>",
                                "<tbody>",
                                "<caption>",
                                "<col>",
                                "<a href=/x>",
                                "</a>",
                                "<b>",
                                "</b>",
                                "<i>",
                                "text",
                                " ",
                                "&amp;",
                                "<form>",
                                "</form>",
                                "<select>",
                                "<option>",
                                "<template>",
                                "</template>",
                                "<noscript>",
                                "</noscript>",
                                "<pre>",
                                "\n",
                                "<textarea>",
                                "</textarea>",
                                "<svg>",
                                "<g>",
                                "</svg>",
                                "<math>",
                                "<mi>",
                                "<br>",
                                "<img src=i>",
                                "<input>",
                                "<title>",
                                "<script>",
                                "</script>",
                                "<style>",
                                "<body class=b>",
                                "<head>",
                                "<html lang=x>",
                                "<button>",
                                "<object>",
                                "</object>",
                                "<h1>",
                                "<h2>",
                                "<dd>",
                                "<dt>",
                                "<nobr>",
                                "<!-- c -->",
                                "<span>",
                                "</span>",
                                "<frameset>",
                                "<iframe>",
                                "<xmp>",
                                "<center>",
                                "<hr>",
                                "<em>",
                                "</em>",
                                "&#13;",
                                "<colgroup>",
                                "<thead>",
                                "</tr>"};
  // The fixed seed makes every run build the same pages, so a failure can be repeated. The
  // unsigned multiplication wraps by definition, and the shift keeps the upper 31 bits because the
  // low bits of such a generator repeat quickly.
  uint64_t state = 7;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>(state >> 33);
  };
  for (int round = 0; round < 1000; ++round) {
    // Even rounds run in standards mode and odd ones in quirks mode, where a table does not close
    // an open paragraph and so gives different trees.
    std::string page = round % 2 == 0 ? "<!DOCTYPE html>" : "";
    size_t n = 5 + next() % 30;
    for (size_t k = 0; k < n; ++k) page += pieces[next() % std::size(pieces)];
    // The page is its own label, so a failure prints the markup that caused it. The returned list
    // is dropped, since no expected list exists for random pages.
    expect_same_as_reparse(page, page);
    // One bad page can fail for many words and elements at once; stopping here keeps the output to
    // that page.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace quire::book_source
