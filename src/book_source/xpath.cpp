/*
 * Runs XPath rules with libxml2 against a page that gumbo parsed. The first call for a page copies
 * its elements, attributes and text into a libxml2 tree kept on the page; later calls reuse that
 * tree, its XPath context and its compiled expressions. Two links join the trees: a map from gumbo
 * to libxml2 finds the context node, and _private leads from a selected element back to gumbo.
 * Evaluation changes the shared context, so calls on one page must not overlap.
 */
#include "book_source/xpath.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "book_source/analyzer/html.h"

namespace quire::book_source::xpath {

namespace {

// The libxml2 copy of a gumbo tree; each libxml2 node's _private points at its gumbo node.
struct Tree {
  xmlDocPtr doc = nullptr;
  // Also holds the gumbo document node, mapped to the xmlDoc itself.
  std::unordered_map<const GumboNode*, xmlNodePtr> nodes;
  xmlXPathContextPtr context = nullptr;  // one per page, moved to each context node
  // Owned here and keyed by the expression's text; evaluate stops adding at 256 entries.
  std::unordered_map<std::string, xmlXPathCompExprPtr> compiled;
  // The context refers to the document, so it is freed before it.
  ~Tree() {
    for (auto& [text, expr] : compiled) xmlXPathFreeCompExpr(expr);
    if (context) xmlXPathFreeContext(context);
    if (doc) xmlFreeDoc(doc);
  }
};

const xmlChar* x(const char* s) {
  return reinterpret_cast<const xmlChar*>(s);
}

// Recursive copy of the children of `from` under `to`. `to` is null just for the document's own
// children: an element there becomes the root and text there is dropped.
void copy_children(Tree& tree, const GumboNode* from, xmlNodePtr to, int depth) {
  const GumboVector& kids =
      from->type == GUMBO_NODE_DOCUMENT ? from->v.document.children : from->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) {
    auto* c = static_cast<const GumboNode*>(kids.data[i]);
    if (html::is_element(c)) {
      std::string name = html::tag_name(c);
      xmlNodePtr e = xmlNewDocNode(tree.doc, nullptr, x(name.c_str()), nullptr);
      if (!e) continue;
      e->_private = const_cast<GumboNode*>(c);
      const GumboVector& attrs = c->v.element.attributes;
      for (unsigned a = 0; a < attrs.length; ++a) {
        auto* attr = static_cast<const GumboAttribute*>(attrs.data[a]);
        xmlNewProp(e, x(attr->name), x(attr->value));
      }
      if (to) {
        xmlAddChild(to, e);
      } else {
        xmlDocSetRootElement(tree.doc, e);
      }
      tree.nodes[c] = e;
      // Bounds the recursion so that deep markup cannot exhaust the stack. Elements below the cap
      // are missing from `nodes`, so they can neither be selected nor serve as context.
      if (depth < 2000) copy_children(tree, c, e, depth + 1);
    } else if (html::is_text(c) && to) {
      // Node kinds other than elements and text, such as comments, are not copied. xmlAddChild may
      // merge the text into a preceding text node and free `t`, so `t` must not be used
      // afterwards.
      xmlNodePtr t = xmlNewDocText(tree.doc, x(c->v.text.text));
      if (t) xmlAddChild(to, t);
    }
  }
}

std::shared_ptr<Tree> build(ParsedPage& page) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  auto tree = std::make_shared<Tree>();
  tree->nodes.reserve(4096);
  tree->doc = xmlNewDoc(x("1.0"));
  const GumboNode* document = page.document().document();
  copy_children(*tree, document, nullptr, 0);
  // The cast works because xmlDoc begins with the same fields as xmlNode, which lets the document
  // be a context node.
  tree->nodes[document] = reinterpret_cast<xmlNodePtr>(tree->doc);
  tree->context = xmlXPathNewContext(tree->doc);
  return tree;
}

// Keeps libxml2 from printing errors to stderr; the message can still be read with
// xmlGetLastError.
void quiet(void*, const xmlError*) {}

std::string node_string(xmlNodePtr n) {
  xmlChar* c = xmlNodeGetContent(n);
  if (!c) return {};
  std::string out(reinterpret_cast<const char*>(c));
  xmlFree(c);
  return out;
}

}  // namespace

SourceResult<Result> evaluate(ParsedPage& page, const GumboNode* context,
                              std::string_view expression) {
  if (!page.xpath_tree) page.xpath_tree = build(page);
  auto* tree = static_cast<Tree*>(page.xpath_tree.get());
  // Fails for a node of another page, or one that copy_children did not reach.
  auto it = tree->nodes.find(context);
  if (it == tree->nodes.end()) return source_fail(SourceError::other("XPath 的上下文不在页面中"));
  xmlSetStructuredErrorFunc(nullptr, reinterpret_cast<xmlStructuredErrorFunc>(quiet));
  if (!tree->context) return source_fail(SourceError::other("XPath context"));
  std::string expr(expression);
  xmlXPathCompExprPtr compiled = nullptr;
  if (auto c = tree->compiled.find(expr); c != tree->compiled.end()) {
    compiled = c->second;
  } else {
    compiled = xmlXPathCompile(x(expr.c_str()));
    if (!compiled) {
      const xmlError* e = xmlGetLastError();
      std::string message = e && e->message ? e->message : "invalid expression";
      while (!message.empty() && message.back() == '\n') message.pop_back();
      return source_fail(SourceError::other(fmt::format("XPath {}: {}", expr, message)));
    }
    // Once 256 expressions are kept, a new one is compiled for this call and freed after the
    // evaluation below.
    if (tree->compiled.size() < 256) {
      tree->compiled[expr] = compiled;
    }
  }
  xmlXPathContextPtr ctx = tree->context;
  // Relative paths start from this node, so it must be set before every evaluation.
  ctx->node = it->second;
  std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> obj(
      xmlXPathCompiledEval(compiled, ctx), xmlXPathFreeObject);
  // Absence from the map means the tree does not own this expression.
  if (tree->compiled.find(expr) == tree->compiled.end()) xmlXPathFreeCompExpr(compiled);
  if (!obj) {
    const xmlError* e = xmlGetLastError();
    std::string message = e && e->message ? e->message : "invalid expression";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return source_fail(SourceError::other(fmt::format("XPath {}: {}", expr, message)));
  }
  Result out;
  if (obj->type == XPATH_NODESET) {
    xmlNodeSetPtr set = obj->nodesetval;
    // An expression that matches nothing may give a null set; both lists then stay empty.
    for (int i = 0; set && i < set->nodeNr; ++i) {
      xmlNodePtr n = set->nodeTab[i];
      if (n->type == XML_ELEMENT_NODE && n->_private) {
        out.elements.push_back(static_cast<const GumboNode*>(n->_private));
      } else if (n->type == XML_DOCUMENT_NODE) {
        out.elements.push_back(page.document().document());
      } else {
        // Attributes and text nodes have no gumbo counterpart here, so their string value is the
        // result.
        out.values.push_back(node_string(n));
      }
    }
    // Mixed sets keep their values only when no element was selected.
    if (!out.elements.empty()) out.values.clear();
    return out;
  }
  // Strings, numbers and booleans come here: count(//a) over three links gives "3". An empty
  // string still yields one value, unlike an empty node set.
  xmlChar* s = xmlXPathCastToString(obj.get());
  if (s) {
    out.values.emplace_back(reinterpret_cast<const char*>(s));
    xmlFree(s);
  }
  return out;
}

}  // namespace quire::book_source::xpath
