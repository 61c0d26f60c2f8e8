#include "book_source/analyzer/html.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace quire::book_source::html {

// A bump allocator for one parse: gumbo allocates many small pieces and frees them all
// with the document, so nothing is freed one by one. Growing buffers leave their old
// copies behind, at most as much again as what they grew to.
struct Document::Arena {
  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::byte* next = nullptr;
  std::size_t left = 0;
  // Size of the next block, doubled with each new block up to 1 MiB, so a large page needs few
  // blocks and a small one wastes little.
  std::size_t block_size = 8 * 1024;

  static void* allocate(void* self, std::size_t size) {
    return static_cast<Arena*>(self)->take(size);
  }
  static void deallocate(void*, void*) {}

  // Sizes are rounded up so that each piece starts aligned: with an alignment of 16, a request for
  // 13 bytes takes 16 and one for 17 takes 32. A request that does not fit starts a new block and
  // gives up the rest of the current one; a request larger than the block size gets a block of
  // just its own size.
  void* take(std::size_t size) {
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > left) {
      const std::size_t n = std::max(size, block_size);
      block_size = std::min<std::size_t>(block_size * 2, 1 << 20);
      blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(n));
      next = blocks.back().get();
      left = n;
    }
    void* out = next;
    next += size;
    left -= size;
    return out;
  }
};

namespace {

// Where a failed gumbo assertion returns to: the parse running on this thread, if any.
thread_local std::jmp_buf* parse_exit = nullptr;

// gumbo's C frames are all that lie between the setjmp and a longjmp from its assertion
// handler, and everything it allocated belongs to the arena, so nothing is left behind.
GumboOutput* parse_or_null(const GumboOptions* options, const char* text, std::size_t size) {
  std::jmp_buf jump;
  std::jmp_buf* outer = parse_exit;
  parse_exit = &jump;
  // Volatile because the value is read after a longjmp may have come back to setjmp. On that path
  // the assignment never happened, so the null set here is what is returned.
  GumboOutput* volatile output = nullptr;
  if (setjmp(jump) == 0) output = gumbo_parse_with_options(options, text, size);
  // Reached on both paths. Putting the earlier target back keeps the pointer from outliving this
  // frame's jump buffer.
  parse_exit = outer;
  return output;
}

// The text with every svg and math tag renamed to x-svg and x-math, so that no foreign
// content is entered: the markup around it parses as before.
std::string without_foreign_content(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 64);
  // Works on the raw characters: "</svg>" becomes "</x-svg>", while "<svgfoo>" stays, because the
  // name must be followed by a space, a slash, ">" or the end of the text. Letter case is ignored
  // in the match and kept in the output.
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] != '<') continue;
    std::size_t name = i + 1;
    if (name < text.size() && text[name] == '/') ++name;
    for (std::string_view tag : {std::string_view("svg"), std::string_view("math")}) {
      std::size_t end = name + tag.size();
      if (end > text.size() || !iequals(text.substr(name, tag.size()), tag)) continue;
      char after = end < text.size() ? text[end] : '>';
      if (!is_space(after) && after != '/' && after != '>') continue;
      out.append(text.substr(i + 1, name - i - 1));
      out += "x-";
      // The loop's increment then lands on the first letter of the name, which is copied as
      // ordinary text after the "x-".
      i = name - 1;
      break;
    }
  }
  return out;
}

// Where a raw-text element or a comment starting at `lt` ends (the position after it), or
// npos when `lt` starts neither: references are not read there, so they stay as written.
std::size_t end_of_unread(std::string_view text, std::size_t lt) {
  if (text.substr(lt, 4) == "<!--") {
    const std::size_t end = text.find("-->", lt + 4);
    return end == std::string_view::npos ? text.size() : end + 3;
  }
  static constexpr std::string_view kRaw[] = {"script",  "style",    "xmp",      "iframe",
                                              "noembed", "noframes", "plaintext"};
  for (std::string_view tag : kRaw) {
    const std::size_t end = lt + 1 + tag.size();
    if (end > text.size() || !iequals(text.substr(lt + 1, tag.size()), tag)) continue;
    const char after = end < text.size() ? text[end] : '>';
    if (!is_space(after) && after != '/' && after != '>') continue;
    if (tag == "plaintext") return text.size();
    for (std::size_t at = text.find("</", end); at != std::string_view::npos;
         at = text.find("</", at + 2)) {
      if (iequals(text.substr(at + 2, tag.size()), tag)) return at;
    }
    return text.size();
  }
  return std::string_view::npos;
}

// gumbo reads the number of a character reference into an int: from 2^31 on it overflows
// and the text after the reference is lost. Such references become U+FFFD's own, which is
// what they stand for.
std::string with_numbers_in_range(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') {
      if (std::size_t end = end_of_unread(text, i); end != std::string_view::npos) {
        i = end - 1;
        continue;
      }
    }
    if (text[i] != '&' || i + 1 >= text.size() || text[i + 1] != '#') continue;
    std::size_t at = i + 2;
    const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
    if (hex) ++at;
    const std::size_t digits = at;
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
      const char c = text[at];
      int d = -1;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      }
      if (d < 0) break;
      value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + static_cast<unsigned>(d),
                                      std::uint64_t{1} << 32);
    }
    if (at == digits || value < (std::uint64_t{1} << 31)) continue;
    out.append(text.substr(copied, digits - copied));
    out += hex ? "FFFD" : "65533";
    copied = at;
    i = at - 1;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace

// Takes the place of the usual assertion failure. During a parse it jumps back to parse_or_null,
// which then returns null; with no parse on this thread it reports and aborts, as there is nowhere
// to return to.
extern "C" [[noreturn]] void quire_gumbo_assert_fail(const char* assertion, const char* file,
                                                     unsigned int line, const char* function) {
  if (parse_exit != nullptr) std::longjmp(*parse_exit, 1);
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, assertion);
  std::abort();
}

Document::Document(std::string text, bool fragment)
    : text_(std::make_unique<std::string>(with_numbers_in_range(text))),
      arena_(std::make_unique<Arena>()) {
  options_ = kGumboDefaultOptions;
  options_.max_errors = 0;  // parse errors are not wanted; do not record them
  options_.allocator = &Arena::allocate;
  options_.deallocator = &Arena::deallocate;
  options_.userdata = arena_.get();
  if (fragment) {
    options_.fragment_context = GUMBO_TAG_BODY;
    options_.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  output_ = parse_or_null(&options_, text_->data(), text_->size());
  recovered_ = output_ == nullptr;
  if (output_ == nullptr) {
    // The parser gave up inside svg or math markup: parse the page without foreign
    // content, and failing that, as plain text.
    *text_ = without_foreign_content(*text_);
    output_ = parse_or_null(&options_, text_->data(), text_->size());
  }
  if (output_ == nullptr) {
    std::string escaped;
    for (char c : *text_) {
      if (c == '<') {
        escaped += "&lt;";
      } else {
        escaped.push_back(c);
      }
    }
    *text_ = std::move(escaped);
    output_ = parse_or_null(&options_, text_->data(), text_->size());
  }
}

Document Document::parse(std::string_view text) {
  return Document{std::string(text), false};
}

Document Document::parse_fragment(std::string_view text) {
  return Document{std::string(text), true};
}

// The arena owns every node, so the tree is dropped with it, not walked.
Document::Document(Document&& other) noexcept = default;
Document& Document::operator=(Document&& other) noexcept = default;
// Defaulted here rather than at the declaration because destroying the arena needs its complete
// type.
Document::~Document() = default;

// Template nodes count as elements: gumbo keeps their data in the same union member.
bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

bool is_text(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

// The node must be a document, an element or a template; for other types the union holds text, not
// children.
const GumboVector& children(const GumboNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return node->v.document.children;
  return node->v.element.children;
}

namespace {

// Changes ASCII letters and copies other bytes as they are, which leaves UTF-8 sequences intact.
void append_lower(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
}

}  // namespace

// Known tags outside SVG come from gumbo's table. SVG names and unknown tags are read from the
// source text, through a local copy of the piece so that the element keeps its own. For example
// "</><Foo a=1>" is cut to "<Foo a=1>", then to "Foo", and returned as "foo".
std::string tag_name(const GumboNode* element) {
  const GumboElement& e = element->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN && e.tag_namespace != GUMBO_NAMESPACE_SVG) {
    return gumbo_normalized_tagname(e.tag);
  }
  GumboStringPiece piece = e.original_tag;
  // gumbo's tokenizer lets the text of a dropped "</>" run into the next tag's.
  while (piece.data != nullptr && piece.length > 3 && std::string_view(piece.data, 3) == "</>") {
    piece.data += 3;
    piece.length -= 3;
  }
  if (piece.data != nullptr && piece.length > 0) gumbo_tag_from_original_text(&piece);
  // An element the parser inserted by itself has no source text, so the table's name is used, or
  // an empty name if the tag is unknown.
  if (piece.data == nullptr || piece.length == 0) {
    return e.tag != GUMBO_TAG_UNKNOWN ? gumbo_normalized_tagname(e.tag) : "";
  }
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
    // SVG has names in mixed case, such as foreignObject. Null means the name has no special
    // spelling, and it is lowercased below.
    if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) return adjusted;
  }
  std::string name;
  append_lower(name, std::string_view(piece.data, piece.length));
  return name;
}

// Names are compared exactly and the namespace is ignored, so the first attribute with that name
// wins. Null means the attribute is absent, which differs from an empty value. The value belongs
// to the document.
const char* attribute(const GumboNode* element, std::string_view name) {
  const GumboVector& attrs = element->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == a->name) return a->value;
  }
  return nullptr;
}

namespace {

bool is_void(const GumboNode* e) {
  // An SVG or MathML element is never void here, so it is written with an end tag whatever its
  // name.
  if (e->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  switch (e->v.element.tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// Text inside these parents is written as it is. The parser reads noscript content as
// markup, so its text is escaped like any other.
bool is_raw_text_parent(const GumboNode* parent) {
  if (parent == nullptr || !is_element(parent) ||
      parent->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) {
    return false;
  }
  switch (parent->v.element.tag) {
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_PLAINTEXT:
      return true;
    default:
      return false;
  }
}

// Quotes matter in attribute values and angle brackets in text, so a<b"c is written a&lt;b"c as
// text and a<b&quot;c as an attribute value.
void escape(std::string& out, std::string_view s, bool in_attribute) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        if (in_attribute)
          out += "&quot;";
        else
          out.push_back(c);
        break;
      case '<':
        if (in_attribute)
          out.push_back(c);
        else
          out += "&lt;";
        break;
      case '>':
        if (in_attribute)
          out.push_back(c);
        else
          out += "&gt;";
        break;
      case '\xC2':
        if (i + 1 < s.size() && s[i + 1] == '\xA0') {
          out += "&nbsp;";
          ++i;
        } else {
          out.push_back(c);
        }
        break;
      default:
        out.push_back(c);
    }
  }
}

// gumbo moves the prefix of a foreign attribute into its namespace, so it is put back here. A
// plain xmlns has no prefix, while a name of xlink in that namespace becomes xmlns:xlink.
void write_attribute_name(std::string& out, const GumboAttribute* a) {
  switch (a->attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      out += "xlink:";
      break;
    case GUMBO_ATTR_NAMESPACE_XML:
      out += "xml:";
      break;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      if (std::strcmp(a->name, "xmlns") != 0) out += "xmlns:";
      break;
    default:
      break;
  }
  out += a->name;
}

void append_attributes(std::string& out, const GumboNode* e) {
  const GumboVector& attrs = e->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    out.push_back(' ');
    write_attribute_name(out, a);
    out += "=\"";
    escape(out, a->value, true);
    out.push_back('"');
  }
}

void write_start_tag(std::string& out, const GumboNode* e, const std::string& name) {
  out.push_back('<');
  out += name;
  append_attributes(out, e);
  out.push_back('>');
}

// The parser drops one newline straight after these start tags. When the content itself begins
// with a newline, the serializer writes one more, so that parsing the result again gives the same
// text.
bool keeps_leading_newline(const GumboNode* e) {
  if (e->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  GumboTag t = e->v.element.tag;
  return t == GUMBO_TAG_PRE || t == GUMBO_TAG_TEXTAREA || t == GUMBO_TAG_LISTING;
}

// Iterative serialization: deep trees must not exhaust the stack.
void serialize(std::string& out, const GumboNode* top, bool include_top) {
  // A node whose children are still being written. For <p>a<br></p>, opening p writes its start
  // tag and pushes a frame holding "</p>"; the text and br are written whole without a frame; when
  // no children are left, the frame is popped and "</p>" written.
  struct Frame {
    const GumboNode* node;
    unsigned next_child;
    std::string end_tag;
  };
  std::vector<Frame> stack;

  auto open = [&](const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_DOCUMENT: {
        const GumboDocument& d = node->v.document;
        if (d.has_doctype) {
          out += "<!DOCTYPE ";
          out += d.name;
          out.push_back('>');
        }
        stack.push_back({node, 0, {}});
        return;
      }
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        std::string name = tag_name(node);
        write_start_tag(out, node, name);
        // Returns before a frame is pushed, so a void element gets neither children nor an end
        // tag.
        if (is_void(node)) return;
        if (keeps_leading_newline(node)) {
          const GumboVector& kids = node->v.element.children;
          if (kids.length > 0) {
            auto* first = static_cast<const GumboNode*>(kids.data[0]);
            if (is_text(first) && first->v.text.text[0] == '\n') out.push_back('\n');
          }
        }
        stack.push_back({node, 0, "</" + name + ">"});
        return;
      }
      case GUMBO_NODE_COMMENT:
        out += "<!--";
        out += node->v.text.text;
        out += "-->";
        return;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        // The parent is taken from the tree, not from the stack, so a text node serialized on its
        // own is escaped by the same rule.
        if (is_raw_text_parent(node->parent)) {
          out += node->v.text.text;
        } else {
          escape(out, node->v.text.text, false);
        }
        return;
    }
  };

  if (include_top) {
    open(top);
  } else if (top->type == GUMBO_NODE_DOCUMENT || is_element(top)) {
    // The top node's tags are left out by pushing its frame directly, with an empty end tag. A
    // void element has no content to write.
    if (!(is_element(top) && is_void(top))) stack.push_back({top, 0, {}});
  } else {
    return;
  }
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GumboVector& kids = children(f.node);
    if (f.next_child < kids.length) {
      auto* child = static_cast<const GumboNode*>(kids.data[f.next_child++]);
      open(child);  // may grow the stack; f is not used after this
      continue;
    }
    // The end tag and the comparison with the top are taken first, because the pop destroys the
    // frame.
    std::string end = std::move(f.end_tag);
    bool top_frame = f.node == top;
    stack.pop_back();
    if (!top_frame || include_top) out += end;
  }
}

}  // namespace

std::string outer_html(const GumboNode* node) {
  std::string out;
  serialize(out, node, true);
  return out;
}

void append_outer_html(std::string& out, const GumboNode* node) {
  serialize(out, node, true);
}

// Empty for void elements, text nodes and comments.
std::string inner_html(const GumboNode* node) {
  std::string out;
  serialize(out, node, false);
  return out;
}

namespace {

// Calls `visit` for each text and element node below `node` in document order, without
// recursion (pages can nest deeply).
template <class Visit>
void walk_descendants(const GumboNode* node, Visit visit) {
  std::vector<std::pair<const GumboNode*, unsigned>> stack{{node, 0}};
  while (!stack.empty()) {
    auto& [n, i] = stack.back();
    const GumboVector& kids = children(n);
    if (i >= kids.length) {
      stack.pop_back();
      continue;
    }
    // The index is advanced before the push below, which may reallocate the stack and leave n and
    // i dangling. Visiting before pushing puts a parent ahead of its children.
    auto* child = static_cast<const GumboNode*>(kids.data[i++]);
    if (is_text(child)) {
      visit(child);
    } else if (is_element(child)) {
      visit(child);
      stack.emplace_back(child, 0);
    }
  }
}

}  // namespace

// Joins the pieces with nothing between them, so <p>a</p><p>b</p> under one parent gives "ab".
// Script and style text is included; comments are not.
std::string text_content(const GumboNode* node) {
  std::string out;
  if (is_text(node)) return node->v.text.text;
  if (node->type != GUMBO_NODE_DOCUMENT && !is_element(node)) return out;
  walk_descendants(node, [&](const GumboNode* n) {
    if (is_text(n)) out += n->v.text.text;
  });
  return out;
}

// Takes direct text children only: <p>a<b>c</b>d</p> gives "ad". A text node has no children and
// gives an empty string.
std::string own_text(const GumboNode* node) {
  std::string out;
  if (node->type != GUMBO_NODE_DOCUMENT && !is_element(node)) return out;
  const GumboVector& kids = children(node);
  for (unsigned i = 0; i < kids.length; ++i) {
    auto* child = static_cast<const GumboNode*>(kids.data[i]);
    if (is_text(child)) out += child->v.text.text;
  }
  return out;
}

// The node itself comes first if it is an element; a document node is not listed. The pointers are
// into the document's tree.
std::vector<const GumboNode*> elements_in_order(const GumboNode* node) {
  std::vector<const GumboNode*> out;
  if (is_element(node)) out.push_back(node);
  if (node->type != GUMBO_NODE_DOCUMENT && !is_element(node)) return out;
  walk_descendants(node, [&](const GumboNode* n) {
    if (is_element(n)) out.push_back(n);
  });
  return out;
}

}  // namespace quire::book_source::html
