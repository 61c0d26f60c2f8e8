#include "book_source/analyzer/extract.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "text/utf8.h"

namespace quire::book_source::extract {

using text::trim_white_space;

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  if (pos == 0) return;
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

// The "html" word: block tags become line feeds, comments go, entities are decoded.
std::string clean_html(std::string s) {
  // \d of the pattern is any decimal digit (RE2's \d is ASCII only).
  static const RE2 block_tags(R"(</?(?:div|p|br|hr|h\p{Nd}|article|b|dd|dl|html)[^>]*>)");
  static const RE2 comments(R"(<!--[\w\W\r\n]*?-->)");
  RE2::GlobalReplace(&s, block_tags, "\n");
  RE2::GlobalReplace(&s, comments, "");
  static const std::pair<std::string_view, std::string_view> entities[] = {
      {"&amp;", "&"}, {"&lt;", "<"},    {"&gt;", ">"},   {"&nbsp;", " "},
      {"&#39;", "'"}, {"&quot;", "\""}, {"<br/>", "\n"},
  };
  for (auto [from, to] : entities) replace_all(s, from, to);
  return s;
}

bool is_attribute_word(std::string_view word) {
  return word != "text" && word != "textNodes" && word != "innerHtml" && word != "outerHtml" &&
         word != "html";
}

std::string trimmed(std::string_view s) {
  return std::string(trim_white_space(s));
}

// The text under each element of `top`, one line per element.
std::string text_lines(const std::vector<const GumboNode*>& top) {
  std::string out;
  bool first = true;
  for (const GumboNode* n : top) {
    if (!html::is_element(n)) continue;
    if (!first) out.push_back('\n');
    first = false;
    out += html::text_content(n);
  }
  return trimmed(out);
}

std::string serialized(const std::vector<const GumboNode*>& top) {
  std::string out;
  for (const GumboNode* n : top) html::append_outer_html(out, n);
  return out;
}

// The words over a fragment root's top-level nodes and the text under `whole`.
std::string answer(const std::vector<const GumboNode*>& top, std::string_view word,
                   const GumboNode* whole) {
  if (word == "text") return html::text_content(whole);
  if (word == "textNodes") return text_lines(top);
  if (word == "innerHtml") return trimmed(serialized(top));
  if (word == "outerHtml" || word == "html") {
    std::string out = "<html>";
    for (const GumboNode* n : top) html::append_outer_html(out, n);
    out += "</html>";
    return word == "html" ? clean_html(std::move(out)) : out;
  }
  for (const GumboNode* n : top) {
    if (!html::is_element(n)) continue;
    const char* value = html::attribute(n, word);
    return value != nullptr ? value : "";
  }
  return {};
}

bool in_html(const GumboNode* e, GumboTag tag) {
  return e->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && e->v.element.tag == tag;
}

// Start tags that a body context ignores: the element's content takes its place.
bool dropped_in_body_tag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      return true;
    default:
      return false;
  }
}

bool dropped_in_body(const GumboNode* n) {
  return html::is_element(n) && n->v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
         dropped_in_body_tag(n->v.element.tag);
}

// The nodes a body-context parse of the element's outer HTML puts directly under the
// fragment root, in document order. Table parts are dropped only outside a table, and a
// table part is never outside one within its own subtree, so the dropped nodes are the
// element and dropped nodes below it.
std::vector<const GumboNode*> top_level(const GumboNode* e) {
  if (!dropped_in_body(e)) return {e};
  std::vector<const GumboNode*> out;
  std::vector<std::pair<const GumboNode*, unsigned>> stack{{e, 0}};
  while (!stack.empty()) {
    auto& [n, i] = stack.back();
    const GumboVector& kids = html::children(n);
    if (i >= kids.length) {
      stack.pop_back();
      continue;
    }
    auto* child = static_cast<const GumboNode*>(kids.data[i++]);
    if (dropped_in_body(child)) {
      stack.emplace_back(child, 0);
    } else {
      out.push_back(child);
    }
  }
  return out;
}

// The page's own html, head and body elements, and a frameset.
bool is_page_frame(const GumboNode* e) {
  if (e->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  GumboTag t = e->v.element.tag;
  return t == GUMBO_TAG_HTML || t == GUMBO_TAG_HEAD || t == GUMBO_TAG_BODY ||
         t == GUMBO_TAG_FRAMESET;
}

// A table part outside a table, a page frame element anywhere but at the top, or an SVG or
// MathML element with one of their names: the parser makes these only from markup that
// parses differently in a body context.
bool out_of_place(const GumboNode* e) {
  const GumboElement& x = e->v.element;
  const GumboNode* parent = e->parent;
  auto parent_tag = [&] {
    return html::is_element(parent) && parent->v.element.tag_namespace == GUMBO_NAMESPACE_HTML
               ? parent->v.element.tag
               : GUMBO_TAG_UNKNOWN;
  };
  if (x.tag_namespace != GUMBO_NAMESPACE_HTML) return dropped_in_body_tag(x.tag);
  switch (x.tag) {
    case GUMBO_TAG_HTML:
      return parent->type != GUMBO_NODE_DOCUMENT;
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_FRAMESET:
      return parent_tag() != GUMBO_TAG_HTML || parent->parent->type != GUMBO_NODE_DOCUMENT;
    case GUMBO_TAG_FRAME:
      return parent_tag() != GUMBO_TAG_FRAMESET;
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      return parent_tag() != GUMBO_TAG_TR && parent_tag() != GUMBO_TAG_TEMPLATE;
    case GUMBO_TAG_TR:
      return parent_tag() != GUMBO_TAG_TBODY && parent_tag() != GUMBO_TAG_THEAD &&
             parent_tag() != GUMBO_TAG_TFOOT && parent_tag() != GUMBO_TAG_TABLE &&
             parent_tag() != GUMBO_TAG_TEMPLATE;
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP:
      return parent_tag() != GUMBO_TAG_TABLE && parent_tag() != GUMBO_TAG_TEMPLATE;
    case GUMBO_TAG_COL:
      return parent_tag() != GUMBO_TAG_COLGROUP && parent_tag() != GUMBO_TAG_TEMPLATE;
    default:
      return false;
  }
}

// An element of SVG or MathML below another one: parsed alone, it would be HTML.
bool foreign_inner(const GumboNode* e) {
  const GumboElement& x = e->v.element;
  if (x.tag_namespace == GUMBO_NAMESPACE_HTML) return false;
  if (x.tag_namespace == GUMBO_NAMESPACE_SVG && x.tag == GUMBO_TAG_SVG) return false;
  if (x.tag_namespace == GUMBO_NAMESPACE_MATHML && x.tag == GUMBO_TAG_MATH) return false;
  return true;
}

bool in_scope_boundary(const GumboNode* e) {
  const GumboElement& x = e->v.element;
  switch (x.tag_namespace) {
    case GUMBO_NAMESPACE_HTML:
      switch (x.tag) {
        case GUMBO_TAG_APPLET:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_HTML:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_MARQUEE:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_TEMPLATE:
          return true;
        default:
          return false;
      }
    case GUMBO_NAMESPACE_MATHML:
      switch (x.tag) {
        case GUMBO_TAG_MI:
        case GUMBO_TAG_MO:
        case GUMBO_TAG_MN:
        case GUMBO_TAG_MS:
        case GUMBO_TAG_MTEXT:
        case GUMBO_TAG_ANNOTATION_XML:
          return true;
        default:
          return false;
      }
    case GUMBO_NAMESPACE_SVG:
      return x.tag == GUMBO_TAG_FOREIGNOBJECT || x.tag == GUMBO_TAG_DESC ||
             x.tag == GUMBO_TAG_TITLE;
  }
  return false;
}

// Elements after which an a start tag no longer finds an earlier a.
bool is_formatting_marker(const GumboNode* e) {
  if (e->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  switch (e->v.element.tag) {
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HTML:
      return true;
    default:
      return false;
  }
}

// Start tags that close an open p in button scope (a table does in a body context).
bool closes_p(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_MENUITEM:
      return true;
    default:
      return false;
  }
}

// The elements that stop an li, dd or dt start tag's search for an open one.
bool is_special(const GumboNode* e) {
  const GumboElement& x = e->v.element;
  if (x.tag_namespace != GUMBO_NAMESPACE_HTML) return in_scope_boundary(e);
  switch (x.tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_ISINDEX:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_MENUITEM:
    case GUMBO_TAG_META:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_WBR:
    case GUMBO_TAG_XMP:
      return true;
    default:
      return false;
  }
}

// A line feed for every carriage return or CR LF pair, as parsing the value again would.
std::string normalized_line_breaks(std::string s) {
  replace_all(s, "\r\n", "\n");
  for (char& c : s) {
    if (c == '\r') c = '\n';
  }
  return s;
}

// The text under `node` as parsing its serialization again reads it: each run of
// adjacent text nodes, written out together, has its line breaks normalized as one.
std::string text_parsed_again(const GumboNode* node) {
  std::string out, run;
  auto flush = [&] {
    if (run.empty()) return;
    out += normalized_line_breaks(std::move(run));
    run.clear();
  };
  std::vector<std::pair<const GumboNode*, unsigned>> stack{{node, 0}};
  while (!stack.empty()) {
    auto& [n, i] = stack.back();
    const GumboVector& kids = html::children(n);
    if (i >= kids.length) {
      flush();
      stack.pop_back();
      continue;
    }
    auto* child = static_cast<const GumboNode*>(kids.data[i++]);
    if (html::is_text(child)) {
      run += child->v.text.text;
      continue;
    }
    flush();  // anything else between two texts is written between them
    if (html::is_element(child)) stack.emplace_back(child, 0);
  }
  return out;
}

// Whether a body-context parse of a foreign element's outer HTML makes an element of its
// start tag, with the attributes as written: not for the names it drops or rewrites.
bool parses_as_element(const GumboNode* e) {
  static constexpr std::string_view kDropped[] = {
      "html",  "head",  "body",  "frameset", "frame", "caption", "col",    "colgroup",
      "tbody", "thead", "tfoot", "tr",       "td",    "th",      "isindex"};
  std::string name = html::tag_name(e);
  for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return std::find(std::begin(kDropped), std::end(kDropped), name) == std::end(kDropped);
}

// A foreign element's attribute as a body-context parse of its outer HTML reads it: by the
// name the serializer writes ("xlink:href", "viewBox"), in lower case.
std::string html_attribute(const GumboNode* e, std::string_view word) {
  const GumboVector& attrs = e->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    std::string name;
    switch (a->attr_namespace) {
      case GUMBO_ATTR_NAMESPACE_XLINK:
        name = "xlink:";
        break;
      case GUMBO_ATTR_NAMESPACE_XML:
        name = "xml:";
        break;
      case GUMBO_ATTR_NAMESPACE_XMLNS:
        if (std::strcmp(a->name, "xmlns") != 0) name = "xmlns:";
        break;
      default:
        break;
    }
    name += a->name;
    for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (name == word) return a->value;
  }
  return {};
}

}  // namespace

std::string from_fragment(std::string_view fragment, std::string_view word) {
  html::Document doc = html::Document::parse_fragment(fragment);
  const GumboNode* root = doc.root();
  std::vector<const GumboNode*> top;
  const GumboVector& kids = html::children(root);
  for (unsigned i = 0; i < kids.length; ++i)
    top.push_back(static_cast<const GumboNode*>(kids.data[i]));
  if (word == "outerHtml" || word == "html") {
    std::string out = html::outer_html(root);
    return word == "html" ? clean_html(std::move(out)) : out;
  }
  return answer(top, word, root);
}

// Parsing an element's outer HTML again reads each start tag with the element's ancestors
// inside it as the open elements. Where the tree holds an element below an ancestor that
// such a start tag would close (or an ancestor that makes it ignored), the tree came from
// content the parser placed before a table while those ancestors stayed open, or from a
// quirks-mode table inside a paragraph (a body context is not in quirks mode), or from the
// parser's form pointer: the outer HTML of that ancestor, and of everything around it,
// parses back to another tree. Plaintext (its end tag would be text) and carriage returns
// in text (they would become line feeds) change the text too; carriage returns in
// attribute values change only what serializes them.
void Extractor::find_unfaithful() {
  searched_ = true;
  auto mark = [](std::unordered_set<const GumboNode*>& set, const GumboNode* n) {
    for (; n != nullptr && html::is_element(n) && set.insert(n).second; n = n->parent) {
    }
  };
  // The nearest ancestors that a start tag would look for, each through the elements
  // that its search passes.
  struct Frame {
    const GumboNode* node;
    unsigned next = 0;
    const GumboNode* p = nullptr;       // a p in button scope
    const GumboNode* a = nullptr;       // an a since the last formatting marker
    const GumboNode* nobr = nullptr;    // a nobr in scope
    const GumboNode* button = nullptr;  // a button in scope
    const GumboNode* ruby = nullptr;    // a ruby in scope
    const GumboNode* li = nullptr;      // an li that an li start tag would close
    const GumboNode* dd = nullptr;      // a dd or dt that a dd or dt start tag would close
    const GumboNode* form = nullptr;    // a form with no template in between
  };
  std::vector<Frame> stack{{document_.document()}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GumboVector& kids = html::children(f.node);
    if (f.next >= kids.length) {
      stack.pop_back();
      continue;
    }
    auto* c = static_cast<const GumboNode*>(kids.data[f.next++]);
    if (html::is_text(c)) {
      if (std::strchr(c->v.text.text, '\r') != nullptr) {
        // Parsed again, a line break right after these start tags is dropped.
        const bool after_start_tag =
            f.next == 1 && c->v.text.text[0] == '\r' &&
            (in_html(f.node, GUMBO_TAG_PRE) || in_html(f.node, GUMBO_TAG_TEXTAREA) ||
             in_html(f.node, GUMBO_TAG_LISTING));
        mark(after_start_tag ? changes_text_ : carriage_returns_, c->parent);
      }
      continue;
    }
    if (!html::is_element(c)) continue;
    const GumboVector& attrs = c->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
      if (std::strchr(a->value, '\r') != nullptr) mark(changes_tree_, c);
    }
    Frame next = f;
    next.node = c;
    next.next = 0;
    const GumboElement& x = c->v.element;
    const GumboNode* parent = c->parent;
    if (out_of_place(c)) {
      mark(changes_text_, parent);
      mark(changes_tree_, parent);
    }
    auto parent_is = [&](std::initializer_list<GumboTag> tags) {
      if (!html::is_element(parent) || parent->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) {
        return false;
      }
      return std::find(tags.begin(), tags.end(), parent->v.element.tag) != tags.end();
    };
    if (x.tag_namespace == GUMBO_NAMESPACE_HTML) {
      const GumboNode* closed = nullptr;  // the ancestor this start tag would close
      GumboTag t = x.tag;
      if (closes_p(t)) closed = f.p;
      const GumboNode* also = nullptr;  // an ancestor it would close besides
      switch (t) {
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
          if (parent_is({GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5,
                         GUMBO_TAG_H6})) {
            also = parent;
          }
          break;
        case GUMBO_TAG_LI:
          also = f.li;
          break;
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DT:
          also = f.dd;
          break;
        case GUMBO_TAG_A:
          also = f.a;
          break;
        case GUMBO_TAG_NOBR:
          also = f.nobr;
          break;
        case GUMBO_TAG_BUTTON:
          also = f.button;
          break;
        case GUMBO_TAG_FORM:
          also = f.form;
          // The parser closes a form before adding the text in front of its end tag.
          if (x.children.length > 0 && html::is_text(static_cast<const GumboNode*>(
                                           x.children.data[x.children.length - 1]))) {
            mark(changes_tree_, c);
          }
          break;
        case GUMBO_TAG_OPTION:
          if (parent_is({GUMBO_TAG_OPTION})) also = parent;
          break;
        case GUMBO_TAG_OPTGROUP:
        case GUMBO_TAG_HR:
          if (parent_is({GUMBO_TAG_OPTION, GUMBO_TAG_OPTGROUP})) also = parent;
          break;
        case GUMBO_TAG_RB:
        case GUMBO_TAG_RTC:
        case GUMBO_TAG_RP:
        case GUMBO_TAG_RT:
          if (f.ruby != nullptr &&
              parent_is({GUMBO_TAG_DD, GUMBO_TAG_DT, GUMBO_TAG_LI, GUMBO_TAG_OPTGROUP,
                         GUMBO_TAG_OPTION, GUMBO_TAG_P, GUMBO_TAG_RB, GUMBO_TAG_RP, GUMBO_TAG_RT,
                         GUMBO_TAG_RTC})) {
            also = parent;
          }
          break;
        case GUMBO_TAG_PLAINTEXT:
          mark(changes_text_, c);
          break;
        default:
          break;
      }
      if (closed != nullptr) mark(changes_tree_, closed);
      if (also != nullptr) mark(changes_tree_, also);
    }
    if (in_scope_boundary(c)) {
      next.p = next.nobr = next.button = next.ruby = nullptr;
    }
    if (is_formatting_marker(c)) next.a = nullptr;
    if (is_special(c) && !in_html(c, GUMBO_TAG_ADDRESS) && !in_html(c, GUMBO_TAG_DIV) &&
        !in_html(c, GUMBO_TAG_P)) {
      next.li = next.dd = nullptr;
    }
    if (x.tag_namespace == GUMBO_NAMESPACE_HTML) {
      switch (x.tag) {
        case GUMBO_TAG_P:
          next.p = c;
          break;
        case GUMBO_TAG_BUTTON:
          next.button = c;
          next.p = nullptr;
          break;
        case GUMBO_TAG_A:
          next.a = c;
          break;
        case GUMBO_TAG_NOBR:
          next.nobr = c;
          break;
        case GUMBO_TAG_RUBY:
          next.ruby = c;
          break;
        case GUMBO_TAG_LI:
          next.li = c;
          break;
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DT:
          next.dd = c;
          break;
        case GUMBO_TAG_FORM:
          next.form = c;
          break;
        case GUMBO_TAG_TEMPLATE:
          next.form = nullptr;
          break;
        default:
          break;
      }
    }
    stack.push_back(next);  // f is not used after this
  }
}

bool Extractor::parses_again(const GumboNode* e, std::string_view word) {
  // The page frame is one parse of the whole page at most.
  if (is_page_frame(e)) return true;
  if (foreign_inner(e) && !(is_attribute_word(word) && parses_as_element(e))) return true;
  if (is_attribute_word(word)) return false;
  if (!searched_) find_unfaithful();
  if (changes_text_.contains(e)) return true;
  return word != "text" && changes_tree_.contains(e);
}

std::string Extractor::operator()(const GumboNode* e, std::string_view word) {
  if (parses_again(e, word)) {
    std::string outer = html::outer_html(e);
    reparsed_bytes_ += outer.size();
    return from_fragment(outer, word);
  }
  if (is_attribute_word(word)) {
    std::string out = foreign_inner(e) ? html_attribute(e, word) : answer(top_level(e), word, e);
    if (out.find('\r') != std::string::npos) return normalized_line_breaks(std::move(out));
    return out;
  }
  std::vector<const GumboNode*> top = top_level(e);
  if (!carriage_returns_.contains(e)) return answer(top, word, e);
  if (word == "text") return text_parsed_again(e);
  if (word == "textNodes") {
    std::string out;
    bool first = true;
    for (const GumboNode* n : top) {
      if (!html::is_element(n)) continue;
      if (!first) out.push_back('\n');
      first = false;
      out += text_parsed_again(n);
    }
    return trimmed(out);
  }
  // Serialized, the carriage returns are written as they are; the parser reads them as
  // line feeds.
  if (word == "html") return clean_html(normalized_line_breaks(answer(top, "outerHtml", e)));
  return normalized_line_breaks(answer(top, word, e));
}

}  // namespace quire::book_source::extract
