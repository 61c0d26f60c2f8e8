#include "book_source/markup.h"

#include <vector>

#include "book_source/analyzer/html.h"

namespace quire::book_source::markup {

namespace {

bool is_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  char c = s[i];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
    len = 1;
    return true;
  }
  if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < s.size() &&
      static_cast<unsigned char>(s[i + 1]) == 0xA0) {
    len = 2;
    return true;
  }
  return false;
}

bool has_tag(const GumboNode* e, GumboTag tag) {
  return e->type == GUMBO_NODE_ELEMENT && e->v.element.tag == tag;
}

bool skipped(const GumboNode* e) {
  return has_tag(e, GUMBO_TAG_SCRIPT) || has_tag(e, GUMBO_TAG_STYLE) ||
         has_tag(e, GUMBO_TAG_NOSCRIPT) || has_tag(e, GUMBO_TAG_TEMPLATE);
}

bool is_block(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_UL:
      return true;
    default:
      return false;
  }
}

const GumboVector* kids(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (html::is_element(n)) return &n->v.element.children;
  return nullptr;
}

// Text of the subtree with a line feed at every <br> and block edge (which collapse turns
// into spaces or `format_content` into line ends).
void gather(std::string& out, const GumboNode* n, int depth) {
  if (html::is_text(n)) {
    out.append(n->v.text.text);
    return;
  }
  if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
    if (skipped(n)) return;
    if (has_tag(n, GUMBO_TAG_BR)) {
      out.push_back('\n');
      return;
    }
  }
  const GumboVector* k = kids(n);
  if (!k) return;
  bool block = n->type == GUMBO_NODE_ELEMENT && is_block(n->v.element.tag);
  if (block) out.push_back('\n');
  if (depth < 2000) {
    for (unsigned i = 0; i < k->length; ++i)
      gather(out, static_cast<const GumboNode*>(k->data[i]), depth + 1);
  }
  if (block) out.push_back('\n');
}

void escape(std::string& out, std::string_view s, bool attribute) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += attribute ? "<" : "&lt;";
        break;
      case '>':
        out += attribute ? ">" : "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
}

bool is_void(const GumboNode* e) {
  switch (e->v.element.tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
      return e->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
    default:
      return false;
  }
}

void serialize(std::string& out, const GumboNode* n, bool clean, bool pre, int depth) {
  switch (n->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA: {
      const GumboNode* parent = n->parent;
      bool raw = parent && parent->type == GUMBO_NODE_ELEMENT &&
                 (has_tag(parent, GUMBO_TAG_SCRIPT) || has_tag(parent, GUMBO_TAG_STYLE));
      std::string_view t = n->v.text.text;
      if (raw) {
        out.append(t);
      } else if (pre) {
        escape(out, t, false);
      } else {
        std::string collapsed;
        bool space = false;
        for (std::size_t i = 0; i < t.size();) {
          std::size_t len = 0;
          if (is_space_at(t, i, len) && len == 1) {
            space = true;
            i += len;
            continue;
          }
          if (space) collapsed.push_back(' ');
          space = false;
          collapsed.push_back(t[i++]);
        }
        if (space) collapsed.push_back(' ');
        escape(out, collapsed, false);
      }
      return;
    }
    case GUMBO_NODE_COMMENT:
      if (!clean) {
        out += "<!--";
        out.append(n->v.text.text);
        out += "-->";
      }
      return;
    case GUMBO_NODE_DOCUMENT: {
      const GumboVector& k = n->v.document.children;
      for (unsigned i = 0; i < k.length; ++i)
        serialize(out, static_cast<const GumboNode*>(k.data[i]), clean, pre, depth + 1);
      return;
    }
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      if (clean && (has_tag(n, GUMBO_TAG_SCRIPT) || has_tag(n, GUMBO_TAG_STYLE))) return;
      std::string name = html::tag_name(n);
      out += '<';
      out += name;
      const GumboVector& attrs = n->v.element.attributes;
      for (unsigned i = 0; i < attrs.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        out += ' ';
        for (const char* c = a->name; *c; ++c)
          out += (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c + 32) : *c;
        out += "=\"";
        escape(out, a->value, true);
        out += '"';
      }
      out += '>';
      if (is_void(n)) return;
      bool inner_pre = pre || has_tag(n, GUMBO_TAG_PRE) || has_tag(n, GUMBO_TAG_TEXTAREA);
      if (depth < 2000) {
        const GumboVector& k = n->v.element.children;
        for (unsigned i = 0; i < k.length; ++i)
          serialize(out, static_cast<const GumboNode*>(k.data[i]), clean, inner_pre, depth + 1);
      }
      out += "</";
      out += name;
      out += '>';
      return;
    }
  }
}

// Lines of `text` (line feeds end lines), each collapsed, empty ones dropped.
std::string lines_of(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = collapse(text.substr(start, end - start));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string collapse(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  bool space = false;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t len = 0;
    if (is_space_at(t, i, len)) {
      space = true;
      i += len;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(t[i++]);
  }
  return out;
}

std::string text(const GumboNode* node) {
  if (html::is_text(node)) return collapse(node->v.text.text);
  std::string raw;
  gather(raw, node, 0);
  return collapse(raw);
}

std::string text_lines(const GumboNode* node) {
  if (html::is_text(node)) return lines_of(node->v.text.text);
  std::string raw;
  gather(raw, node, 0);
  return lines_of(raw);
}

std::string text_nodes(const GumboNode* node) {
  const GumboVector* k = kids(node);
  if (!k) return html::is_text(node) ? collapse(node->v.text.text) : std::string();
  std::string out;
  for (unsigned i = 0; i < k->length; ++i) {
    auto* c = static_cast<const GumboNode*>(k->data[i]);
    if (!html::is_text(c)) continue;
    std::string t = collapse(c->v.text.text);
    if (t.empty()) continue;
    if (!out.empty()) out += '\n';
    out += t;
  }
  return out;
}

std::string own_text(const GumboNode* node) {
  const GumboVector* k = kids(node);
  if (!k) return html::is_text(node) ? collapse(node->v.text.text) : std::string();
  std::string raw;
  for (unsigned i = 0; i < k->length; ++i) {
    auto* c = static_cast<const GumboNode*>(k->data[i]);
    if (html::is_text(c)) {
      raw += c->v.text.text;
    } else if (has_tag(c, GUMBO_TAG_BR)) {
      raw += ' ';
    }
  }
  return collapse(raw);
}

std::string outer(const GumboNode* node, bool clean) {
  std::string out;
  serialize(out, node, clean, false, 0);
  return out;
}

std::string format_content(std::string_view value) {
  if (value.find('<') == std::string_view::npos && value.find('&') == std::string_view::npos) {
    return lines_of(value);
  }
  html::Document doc = html::Document::parse_fragment(value);
  std::string raw;
  gather(raw, doc.root(), 0);
  return lines_of(raw);
}

}  // namespace quire::book_source::markup
