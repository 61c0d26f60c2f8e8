/*
 * Checks the HTML layer on top of the gumbo parser: that serialized trees parse back unchanged,
 * that the written form is exact, and that tree walks, fragments and difficult input behave. The
 * round-trip tests turn trees into text with a local dump and compare the strings. The other tests
 * look up elements by walking the tree in order and then check their text, attributes or markup.
 */
#include "book_source/analyzer/html.h"

#include <gtest/gtest.h>

#include <string>

namespace quire::book_source {
namespace {

// A readable dump of a tree: element names, attributes, text and comments, one per line.
void dump(const GumboNode* node, int depth, std::string& out) {
  // The dump recurses once per level, so it suits the shallow pages here and is not used on the
  // 20000-level tree further down.
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      out += indent + "#document\n";
      break;
    case GUMBO_NODE_ELEMENT:
    // Gumbo keeps a template in the same element record as other elements. Namespaces are printed
    // as numbers, so an svg element and an HTML element of the same name differ: the svg page
    // starts its svg line with <1:svg.
    case GUMBO_NODE_TEMPLATE: {
      out +=
          indent + "<" + std::to_string(node->v.element.tag_namespace) + ":" + html::tag_name(node);
      const GumboVector& attrs = node->v.element.attributes;
      for (unsigned i = 0; i < attrs.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        out += " " + std::to_string(a->attr_namespace) + ":" + a->name + "=[" + a->value + "]";
      }
      out += ">\n";
      break;
    }
    case GUMBO_NODE_COMMENT:
      out += indent + "<!--" + node->v.text.text + "-->\n";
      return;
    // Text, whitespace and CDATA nodes all print alike, so a change among these kinds alone does
    // not count as a difference. They have no children, hence the return before the loop.
    default:
      out += indent + "\"" + node->v.text.text + "\"\n";
      return;
  }
  const GumboVector& kids = html::children(node);
  for (unsigned i = 0; i < kids.length; ++i) {
    dump(static_cast<const GumboNode*>(kids.data[i]), depth + 1, out);
  }
}

std::string dump(const GumboNode* node) {
  std::string out;
  dump(node, 0, out);
  return out;
}

// Pages whose serialization must parse back to the same tree.
const char* const kPages[] = {
    "<p title='a\"b' class=x>x &amp; y&nbsp;<br>z &lt;tag&gt;</p>",
    "<div><!-- a comment --><span>s</span>tail</div>",
    "<script>if (a < b && c > d) { x = \"&amp;\"; }</script><style>p > a { x: '&'; }</style>",
    "<pre>\n\nindented</pre><textarea>\nkeep</textarea>",
    "<img src=a.png alt=\"\"><input disabled><hr><br>",
    "<svg viewBox=\"0 0 1 1\"><foreignObject><p>in</p></foreignObject><path d=M0></path></svg>",
    "<math><mi>x</mi></math>",
    "<template><li>inside</li></template>",
    "<table><tr><td>1</td><td>2</td></tr></table>",
    "<ul><li>one<li>two</ul><p>unclosed<p>second",
    "<a href=\"/x?a=1&amp;b=2\">link</a><custom-el data-v='&quot;q&quot;'>c</custom-el>",
    "<div>\xE4\xB8\xAD\xE6\x96\x87 text</div><noscript><b>n</b></noscript>",
    "<div><noscript>&lt;b&gt;x &amp;amp;</noscript></div>",
    "<!DOCTYPE html><html lang=zh><head><title>t</title></head><body>b</body></html>",
    // A dropped "</>" before a tag whose name is not a known one.
    "</><t>x</t></></><svg><foo>y</foo></svg>",
};

TEST(HtmlSerializer, OuterHtmlOfTheDocumentParsesBackToTheSameTree) {
  for (const char* page : kPages) {
    html::Document doc = html::Document::parse(page);
    // The trees are compared, not the texts, because serializing fills in what the page left out:
    // "<li>one<li>two" comes back with both end tags.
    std::string text = html::outer_html(doc.document());
    html::Document again = html::Document::parse(text);
    EXPECT_EQ(dump(again.document()), dump(doc.document())) << page << "\n=> " << text;
  }
}

TEST(HtmlSerializer, InnerHtmlOfTheBodyParsesBackAsTheSameFragment) {
  for (const char* page : kPages) {
    html::Document doc = html::Document::parse(page);
    const GumboNode* body = nullptr;
    for (const GumboNode* e : html::elements_in_order(doc.root())) {
      if (e->v.element.tag == GUMBO_TAG_BODY) body = e;
    }
    ASSERT_NE(body, nullptr);
    html::Document fragment = html::Document::parse_fragment(html::inner_html(body));
    // Both dumps start at depth 0, so the children are indented alike. Cutting at the first line
    // break removes just the container's own line, <0:body> on one side and <0:html> on the other.
    std::string want = dump(body);
    std::string got = dump(fragment.root());
    // Same children below the differing container element.
    EXPECT_EQ(got.substr(got.find('\n')), want.substr(want.find('\n'))) << page;
  }
}

TEST(HtmlSerializer, WritesTheStandardForm) {
  struct Case {
    const char* page;
    GumboTag tag;  // first element with this tag is serialized
    const char* outer;
  };
  // Escaping depends on the place: a double quote is escaped only in attributes, < only in text,
  // and script content not at all. For pre, the parser drops the first line break, leaving "\nx"
  // in the tree; the serializer must write one extra, or parsing again would lose the second.
  const Case cases[] = {
      {"<p title='a\"b'>x &amp; y&nbsp;<br>z</p>", GUMBO_TAG_P,
       "<p title=\"a&quot;b\">x &amp; y&nbsp;<br>z</p>"},
      {"<p a='1 < 2 &amp; 3'>&lt;</p>", GUMBO_TAG_P, "<p a=\"1 < 2 &amp; 3\">&lt;</p>"},
      {"<script>a < b && c</script>", GUMBO_TAG_SCRIPT, "<script>a < b && c</script>"},
      {"<div><!--c--><img src=a></div>", GUMBO_TAG_DIV, "<div><!--c--><img src=\"a\"></div>"},
      {"<pre>\n\nx</pre>", GUMBO_TAG_PRE, "<pre>\n\nx</pre>"},
      {"<svg viewbox='0 0 1 1'><foreignObject></foreignObject></svg>", GUMBO_TAG_SVG,
       "<svg viewBox=\"0 0 1 1\"><foreignObject></foreignObject></svg>"},
      {"<svg><a xlink:href='#x'></a></svg>", GUMBO_TAG_SVG, "<svg><a xlink:href=\"#x\"></a></svg>"},
  };
  for (const Case& c : cases) {
    html::Document doc = html::Document::parse(c.page);
    const GumboNode* found = nullptr;
    for (const GumboNode* e : html::elements_in_order(doc.root())) {
      if (e->v.element.tag == c.tag) {
        found = e;
        break;
      }
    }
    ASSERT_NE(found, nullptr) << c.page;
    EXPECT_EQ(html::outer_html(found), c.outer) << c.page;
  }
}

TEST(HtmlTree, TextAndElementsOfDeepTreesWithoutRecursion) {
  std::string page;
  // No span is closed, so each one nests in the one before it and the tree gets 20000 levels deep.
  // A walk that recursed per level could run out of stack.
  for (int i = 0; i < 20000; ++i) page += "<span>a";
  html::Document doc = html::Document::parse(page);
  EXPECT_EQ(html::text_content(doc.document()), std::string(20000, 'a'));
  EXPECT_EQ(html::elements_in_order(doc.document()).size(), 20000u + 3u);  // html head body
  std::string serialized = html::outer_html(doc.root());
  EXPECT_EQ(serialized.size(), std::string("<html><head></head><body></body></html>").size() +
                                   20000 * std::string("<span>a</span>").size());
}

TEST(HtmlTree, FragmentsParseInABodyContext) {
  // The fragment's nodes hang directly below an html root, with no head or body between, so title
  // stays beside li. The root's own text is empty because "x" and "t" belong to its children.
  html::Document doc = html::Document::parse_fragment("<li>x</li><title>t</title>");
  EXPECT_EQ(html::tag_name(doc.root()), "html");
  EXPECT_EQ(html::inner_html(doc.root()), "<li>x</li><title>t</title>");
  EXPECT_EQ(html::own_text(doc.root()), "");
  EXPECT_EQ(html::text_content(doc.root()), "xt");
}

}  // namespace
}  // namespace quire::book_source

namespace quire::book_source {
namespace {

// Foreign content that trips gumbo's internal assertions: the parse still gives a tree, and
// the markup outside it is kept.
TEST(HtmlTree, PagesThatBreakTheParserStillGiveATree) {
  // Each page starts with a finished paragraph, so finding it with its text tells a tree that kept
  // the surrounding markup from an empty one.
  const char* const pages[] = {
      "<p id=k>kept</p><table><svg><select><title><select><td>",
      "<p id=k>kept</p><svg><tr><title><template></template><![CDATA[x]]>a",
      "<p id=k>kept</p><table><svg><select><title><template></template><td>",
      "<p id=k>kept</p><svg><head><title><select><textarea><title><title>",
  };
  for (const char* page : pages) {
    for (bool fragment : {false, true}) {
      html::Document doc =
          fragment ? html::Document::parse_fragment(page) : html::Document::parse(page);
      ASSERT_NE(doc.root(), nullptr) << page;
      EXPECT_EQ(html::tag_name(doc.root()), "html") << page;
      const GumboNode* kept = nullptr;
      for (const GumboNode* e : html::elements_in_order(doc.root())) {
        const char* id = html::attribute(e, "id");
        if (id != nullptr && std::string(id) == "k") kept = e;
      }
      ASSERT_NE(kept, nullptr) << page << (fragment ? " (fragment)" : "");
      EXPECT_EQ(html::text_content(kept), "kept") << page;
    }
  }
}

// A numeric reference too large for the parser's int stands for U+FFFD, and the text
// after it stays; where references are not read, it stays as written.
TEST(HtmlTree, NumericReferencesBeyondTheParsersRangeAreTheReplacementCharacter) {
  struct Case {
    const char* page;
    const char* text;  // of the body
    const char* title = "";
  };
  // 2147483648 is one more than a 32-bit int holds, and 4294967296 would wrap to 0 in 32 bits. The
  // value decides, not the number of digits: sixteen digits that amount to 65 still give "A".
  // Script and style content is not read for references, while textarea content is.
  const Case cases[] = {
      {"a&#2147483648;b", "a\uFFFDb"},
      {"a&#2147483647;b", "a\uFFFDb"},  // in the parser's range, beyond Unicode
      {"a&#x80000000;b&#X7fffffff;c", "a\uFFFDb\uFFFDc"},
      {"a&#99999999999999999999999;b", "a\uFFFDb"},
      {"a&#0000000000000065;b", "aAb"},
      {"a&#4294967296b", "a\uFFFDb"},
      {"a&#2147483648", "a\uFFFD"},
      {"<p title='&#4294967296;x'>y</p>", "y", "\uFFFDx"},
      {"<textarea>&#2147483648;z</textarea>", "\uFFFDz"},
      {"<script>s='&#2147483648;'</script>t", "s='&#2147483648;'t"},
      {"<style>&#2147483648;</style><!--&#2147483648;-->u&#3000000000;", "&#2147483648;u\uFFFD"},
      {"&#;&#x;&#xg;", "&#;&#x;&#xg;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    html::Document doc = html::Document::parse(c.page);
    // The root is asked because a script or style at the start of a page lands in the head, and
    // its text is part of the expected string.
    EXPECT_EQ(html::text_content(doc.root()), c.text);
    std::string title;
    for (const GumboNode* e : html::elements_in_order(doc.root()))
      if (const char* t = html::attribute(e, "title")) title = t;
    EXPECT_EQ(title, c.title);
  }
}

}  // namespace
}  // namespace quire::book_source
