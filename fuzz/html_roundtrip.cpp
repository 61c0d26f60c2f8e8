// HTML parse and serialize, for a whole document and for a fragment: serialization reaches
// a fixed point. HTML itself has trees that do not survive a round trip (a <p> inside an
// element inside a <p>, an HTML element inside <svg>), but after a few rounds the tree
// that serialized text parses to serializes to that same text. Trees that no text can
// give are left out: one holding <plaintext> (nothing ends it, so its end tag reads as
// text) and one with an HTML element right inside an SVG or MathML element that is not an
// integration point (the parser would leave foreign content there), or an SVG or MathML
// element named like an HTML element that ends foreign content (<svg><body>). So are pages that
// gumbo cannot parse with their foreign content and that are parsed again with <svg> and
// <math> renamed (x-svg, x-math), and trees with an html, head or body element out of
// its place.
#include <set>
#include <string>

#include "book_source/analyzer/html.h"
#include "fuzz.h"

using namespace quire::book_source;
namespace fuzz = quire::fuzz;

namespace {
bool integration_point(const GumboNode* e) {
  const GumboElement& el = e->v.element;
  if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
    return el.tag == GUMBO_TAG_FOREIGNOBJECT || el.tag == GUMBO_TAG_DESC ||
           el.tag == GUMBO_TAG_TITLE;
  }
  return el.tag == GUMBO_TAG_MI || el.tag == GUMBO_TAG_MO || el.tag == GUMBO_TAG_MN ||
         el.tag == GUMBO_TAG_MS || el.tag == GUMBO_TAG_MTEXT || el.tag == GUMBO_TAG_ANNOTATION_XML;
}

// Start tags that leave SVG and MathML content.
bool ends_foreign_content(const std::string& name) {
  static const std::set<std::string> names = {
      "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
      "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
      "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
      "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
      "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var",  "font"};
  return names.count(name) > 0;
}

bool unreachable_tree(const html::Document& doc) {
  for (const GumboNode* e : html::elements_in_order(doc.document())) {
    const GumboElement& el = e->v.element;
    const std::string name = html::tag_name(e);
    if (name == "x-svg" || name == "x-math") return true;
    if (el.tag_namespace != GUMBO_NAMESPACE_HTML) {
      if (ends_foreign_content(name)) return true;
      continue;
    }
    if (el.tag == GUMBO_TAG_PLAINTEXT) return true;
    // The parser makes one html, head and body each, in their places; text never gives
    // another (a second <body> tag only adds its attributes to the first).
    const GumboNode* parent = e->parent;
    if (el.tag == GUMBO_TAG_HTML && parent && parent->type != GUMBO_NODE_DOCUMENT) return true;
    if ((el.tag == GUMBO_TAG_HEAD || el.tag == GUMBO_TAG_BODY || el.tag == GUMBO_TAG_FRAMESET) &&
        parent && parent != doc.root()) {
      return true;
    }
    if (parent && html::is_element(parent) &&
        parent->v.element.tag_namespace != GUMBO_NAMESPACE_HTML && !integration_point(parent)) {
      return true;
    }
  }
  return false;
}

// The serializations of parse, serialize, parse, ... reach a fixed point within a few
// rounds: each round can only undo what the parser itself rearranged (misnested tags,
// misplaced table content), while a serializer fault (a name or a value written so that it
// reads back differently) changes the text again in every round.
constexpr int kRounds = 6;

template <class Parse, class Serialize>
void round_trip(std::string_view text, Parse parse, Serialize serialize, const char* what) {
  auto doc = parse(text);
  if (unreachable_tree(doc)) return;
  std::string last = serialize(doc);
  for (int round = 0; round < kRounds; ++round) {
    doc = parse(last);
    if (unreachable_tree(doc)) return;
    std::string next = serialize(doc);
    if (next == last) return;
    if (round + 1 == kRounds) fuzz::violated(what, last, next);
    last = std::move(next);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  round_trip(
      text, [](std::string_view t) { return html::Document::parse(t); },
      [](const html::Document& d) { return html::outer_html(d.document()); },
      "a document's serialization reaches no fixed point");
  round_trip(
      text, [](std::string_view t) { return html::Document::parse_fragment(t); },
      [](const html::Document& d) { return html::inner_html(d.root()); },
      "a fragment's serialization reaches no fixed point");
  return 0;
}
