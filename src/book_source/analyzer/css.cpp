#include "book_source/analyzer/css.h"

#include <fmt/format.h>

#include <unordered_map>

#include "book_source/analyzer/html.h"
#include "text/utf8.h"

namespace quire::book_source::css {

bool AnPlusB::matches(int64_t position) const {
  int64_t diff = position - b;
  if (a == 0) return diff == 0;
  if (diff % a != 0) return false;
  return diff / a >= 0;
}

namespace {

constexpr int kMaxNesting = 32;
constexpr size_t kMaxCompounds = 256;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '-'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}
using html::iequals;
using html::is_space;

// Appends `cp`, or U+FFFD for a null, a surrogate or a value beyond Unicode.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  text::append_utf8(out, cp);
}

struct ParseFailure {
  std::string message;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<std::vector<Complex>, std::string> run() {
    std::vector<Complex> list;
    if (!parse_list(list, 0)) return std::unexpected(error_);
    if (pos_ < s_.size()) {
      fail(fmt::format("unexpected {}", found()));
      return std::unexpected(error_);
    }
    return list;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;

  bool at_end() const { return pos_ >= s_.size(); }
  char peek(size_t ahead = 0) const {
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
  }

  bool fail(std::string what) {
    if (error_.empty()) {
      error_ = fmt::format("Invalid selector \"{}\": {} at position {}", s_, what, pos_);
    }
    return false;
  }

  std::string found() const {
    if (at_end()) return "end of selector";
    // The whole character, not just its first byte.
    size_t next = pos_;
    text::decode_utf8_step(s_, next);
    return fmt::format("\"{}\"", s_.substr(pos_, next - pos_));
  }

  bool skip_ws() {
    size_t start = pos_;
    while (!at_end() && is_space(s_[pos_])) ++pos_;
    return pos_ != start;
  }

  bool starts_escape(size_t at) const {
    return at < s_.size() && s_[at] == '\\' && (at + 1 >= s_.size() || s_[at + 1] != '\n');
  }

  bool starts_ident(size_t at) const {
    if (at >= s_.size()) return false;
    char c = s_[at];
    if (is_name_start(c) || starts_escape(at)) return true;
    if (c == '-') {
      if (at + 1 >= s_.size()) return false;
      char d = s_[at + 1];
      return is_name_start(d) || d == '-' || starts_escape(at + 1);
    }
    return false;
  }

  // One escaped code point after a backslash at pos_.
  void consume_escape(std::string& out) {
    ++pos_;  // backslash
    if (at_end()) {
      append_utf8(out, 0xFFFD);
      return;
    }
    if (is_hex(s_[pos_])) {
      uint32_t cp = 0;
      int n = 0;
      while (n < 6 && !at_end() && is_hex(s_[pos_])) {
        char c = s_[pos_++];
        cp = cp * 16 + static_cast<uint32_t>(is_digit(c) ? c - '0' : lower(c) - 'a' + 10);
        ++n;
      }
      if (!at_end() && is_space(s_[pos_])) {
        if (s_[pos_] == '\r' && peek(1) == '\n') ++pos_;
        ++pos_;
      }
      append_utf8(out, cp);
      return;
    }
    out.push_back(s_[pos_++]);
  }

  // Name characters (and escapes) from pos_.
  std::string consume_name() {
    std::string out;
    while (!at_end()) {
      if (starts_escape(pos_)) {
        consume_escape(out);
      } else if (is_name_char(s_[pos_])) {
        out.push_back(s_[pos_++]);
      } else {
        break;
      }
    }
    return out;
  }

  bool parse_ident(std::string& out, const char* what) {
    if (!starts_ident(pos_)) return fail(fmt::format("expected {}, found {}", what, found()));
    out = consume_name();
    return true;
  }

  bool parse_string(std::string& out) {
    char quote = s_[pos_++];
    while (true) {
      if (at_end()) return fail("unterminated string");
      char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        return true;
      }
      if (c == '\n') return fail("line break inside a string");
      if (c == '\\') {
        if (peek(1) == '\n') {
          pos_ += 2;
          continue;
        }
        consume_escape(out);
        continue;
      }
      out.push_back(c);
      ++pos_;
    }
  }

  bool parse_list(std::vector<Complex>& list, int depth) {
    if (depth > kMaxNesting) return fail("selector nested too deeply");
    skip_ws();
    while (true) {
      Complex complex;
      if (!parse_complex(complex, depth)) return false;
      list.push_back(std::move(complex));
      skip_ws();
      if (peek() != ',') return true;
      ++pos_;
      skip_ws();
    }
  }

  bool parse_complex(Complex& complex, int depth) {
    Compound first;
    if (!parse_compound(first, depth)) return false;
    complex.compounds.push_back(std::move(first));
    while (true) {
      bool had_ws = skip_ws();
      char c = peek();
      if (at_end() || c == ',' || c == ')') return true;
      Combinator comb;
      if (c == '>') {
        comb = Combinator::Child;
      } else if (c == '+') {
        comb = Combinator::NextSibling;
      } else if (c == '~') {
        comb = Combinator::SubsequentSibling;
      } else if (had_ws) {
        comb = Combinator::Descendant;
      } else {
        return fail(fmt::format("unexpected {}", found()));
      }
      if (comb != Combinator::Descendant) {
        ++pos_;
        skip_ws();
      }
      if (complex.compounds.size() >= kMaxCompounds) return fail("selector too long");
      Compound next;
      if (!parse_compound(next, depth)) return false;
      complex.combinators.push_back(comb);
      complex.compounds.push_back(std::move(next));
    }
  }

  bool parse_compound(Compound& compound, int depth) {
    if (peek() == '*') {
      ++pos_;
      compound.simples.push_back({});
    } else if (starts_ident(pos_)) {
      Simple type;
      type.kind = Simple::Kind::Type;
      type.name = to_lower(consume_name());
      type.tag = gumbo_tagn_enum(type.name.data(), static_cast<unsigned>(type.name.size()));
      compound.simples.push_back(std::move(type));
    }
    if (peek() == '|') return fail("namespaces are not supported");
    while (!at_end()) {
      char c = peek();
      Simple simple;
      if (c == '#') {
        ++pos_;
        if (!(is_name_char(peek()) || starts_escape(pos_))) {
          return fail(fmt::format("expected an id after \"#\", found {}", found()));
        }
        simple.kind = Simple::Kind::Id;
        simple.name = consume_name();
      } else if (c == '.') {
        ++pos_;
        simple.kind = Simple::Kind::Class;
        if (!parse_ident(simple.name, "a class name after \".\"")) return false;
      } else if (c == '[') {
        if (!parse_attribute(simple)) return false;
      } else if (c == ':') {
        if (!parse_pseudo(simple, depth)) return false;
      } else {
        break;
      }
      compound.simples.push_back(std::move(simple));
    }
    if (compound.simples.empty()) {
      return fail(fmt::format("expected a selector, found {}", found()));
    }
    return true;
  }

  bool parse_attribute(Simple& simple) {
    ++pos_;  // [
    skip_ws();
    simple.kind = Simple::Kind::Attribute;
    std::string name;
    if (!parse_ident(name, "an attribute name")) return false;
    simple.name = to_lower(name);
    skip_ws();
    if (peek() == ']') {
      ++pos_;
      simple.op = AttrOp::Exists;
      return true;
    }
    char c = peek();
    if (c == '=') {
      simple.op = AttrOp::Equals;
      ++pos_;
    } else if ((c == '~' || c == '|' || c == '^' || c == '$' || c == '*') && peek(1) == '=') {
      simple.op = c == '~'   ? AttrOp::Includes
                  : c == '|' ? AttrOp::DashMatch
                  : c == '^' ? AttrOp::Prefix
                  : c == '$' ? AttrOp::Suffix
                             : AttrOp::Substring;
      pos_ += 2;
    } else {
      return fail(fmt::format("expected \"]\" or an attribute operator, found {}", found()));
    }
    skip_ws();
    if (peek() == '"' || peek() == '\'') {
      if (!parse_string(simple.value)) return false;
    } else if (!parse_ident(simple.value, "an attribute value")) {
      return false;
    }
    skip_ws();
    if ((peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S') &&
        !is_name_char(peek(1))) {
      simple.ignore_case = lower(peek()) == 'i';
      ++pos_;
      skip_ws();
    }
    if (peek() != ']') return fail(fmt::format("expected \"]\", found {}", found()));
    ++pos_;
    return true;
  }

  bool parse_integer(int64_t& out) {
    if (!is_digit(peek())) return fail(fmt::format("expected a number, found {}", found()));
    int64_t v = 0;
    while (is_digit(peek())) {
      if (v > (INT64_C(1) << 40)) return fail("number too large");
      v = v * 10 + (s_[pos_++] - '0');
    }
    out = v;
    return true;
  }

  // an+b, "odd" or "even", up to ")" or " of ".
  bool parse_nth(AnPlusB& nth) {
    skip_ws();
    if (starts_ident(pos_) && peek() != 'n' && peek() != 'N' && peek() != '-') {
      size_t save = pos_;
      std::string word = to_lower(consume_name());
      if (word == "odd") {
        nth = {2, 1};
        return true;
      }
      if (word == "even") {
        nth = {2, 0};
        return true;
      }
      pos_ = save;
      return fail(fmt::format("expected an+b, found {}", found()));
    }
    int64_t sign = 1;
    if (peek() == '+' || peek() == '-') {
      sign = peek() == '-' ? -1 : 1;
      ++pos_;
    }
    int64_t number = 1;
    bool has_number = false;
    if (is_digit(peek())) {
      if (!parse_integer(number)) return false;
      has_number = true;
    }
    if (peek() == 'n' || peek() == 'N') {
      ++pos_;
      nth.a = sign * number;
      nth.b = 0;
      size_t save = pos_;
      skip_ws();
      if (peek() == '+' || peek() == '-') {
        int64_t bsign = peek() == '-' ? -1 : 1;
        ++pos_;
        skip_ws();
        int64_t b = 0;
        if (!parse_integer(b)) return false;
        nth.b = bsign * b;
      } else {
        pos_ = save;
      }
      return true;
    }
    if (!has_number) return fail(fmt::format("expected an+b, found {}", found()));
    nth.a = 0;
    nth.b = sign * number;
    return true;
  }

  bool expect_close() {
    skip_ws();
    if (peek() != ')') return fail(fmt::format("expected \")\", found {}", found()));
    ++pos_;
    return true;
  }

  bool parse_pseudo(Simple& simple, int depth) {
    ++pos_;  // :
    if (peek() == ':') return fail("pseudo-elements are not supported");
    std::string name;
    if (!parse_ident(name, "a pseudo-class name")) return false;
    name = to_lower(name);
    using K = Simple::Kind;
    if (peek() != '(') {
      static const std::pair<const char*, K> plain[] = {
          {"first-child", K::FirstChild},   {"last-child", K::LastChild},
          {"only-child", K::OnlyChild},     {"first-of-type", K::FirstOfType},
          {"last-of-type", K::LastOfType},  {"only-of-type", K::OnlyOfType},
          {"root", K::Root},                {"empty", K::Empty},
      };
      for (auto& [n, k] : plain) {
        if (name == n) {
          simple.kind = k;
          return true;
        }
      }
      return fail(fmt::format("unsupported pseudo-class \":{}\"", name));
    }
    ++pos_;  // (
    static const std::pair<const char*, K> nths[] = {
        {"nth-child", K::NthChild},
        {"nth-last-child", K::NthLastChild},
        {"nth-of-type", K::NthOfType},
        {"nth-last-of-type", K::NthLastOfType},
    };
    for (auto& [n, k] : nths) {
      if (name != n) continue;
      simple.kind = k;
      if (!parse_nth(simple.nth)) return false;
      if ((k == K::NthChild || k == K::NthLastChild) && skip_ws() && starts_ident(pos_)) {
        size_t save = pos_;
        if (to_lower(consume_name()) != "of") {
          pos_ = save;
          return fail(fmt::format("expected \")\" or \"of\", found {}", found()));
        }
        if (!parse_list(simple.list, depth + 1)) return false;
      }
      return expect_close();
    }
    if (name == "not" || name == "is" || name == "where" || name == "matches") {
      simple.kind = name == "not" ? K::Not : K::Is;
      if (!parse_list(simple.list, depth + 1)) return false;
      return expect_close();
    }
    return fail(fmt::format("unsupported pseudo-class \":{}()\"", name));
  }
};

// Matching.

const GumboNode* parent_element(const GumboNode* e) {
  const GumboNode* p = e->parent;
  return p != nullptr && html::is_element(p) ? p : nullptr;
}

struct SiblingInfo {
  int64_t index = 0;             // among element siblings, from 1
  int64_t from_end = 0;          // from the last sibling, from 1
  int64_t type_index = 0;        // among siblings of the same type
  int64_t type_from_end = 0;
};

class Context {
 public:
  bool match_complex(const Complex& c, size_t idx, const GumboNode* e) {
    if (idx + 1 == c.compounds.size()) return match_from(c, idx, e);
    auto key = Key{&c, idx, e};
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    bool result = match_from(c, idx, e);
    memo_.emplace(key, result);
    return result;
  }

  bool match_list(const std::vector<Complex>& list, const GumboNode* e) {
    for (const Complex& c : list) {
      if (match_complex(c, c.compounds.size() - 1, e)) return true;
    }
    return false;
  }

 private:
  struct Key {
    const Complex* c;
    size_t idx;
    const GumboNode* e;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      size_t h = std::hash<const void*>()(k.c);
      h ^= std::hash<const void*>()(k.e) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      h ^= k.idx + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      return h;
    }
  };
  std::unordered_map<Key, bool, KeyHash> memo_;
  // Whether the node or one of its ancestors (up_memo_) or earlier siblings (left_memo_)
  // matches: each node is looked at once per compound, however long the chain.
  std::unordered_map<Key, bool, KeyHash> up_memo_;
  std::unordered_map<Key, bool, KeyHash> left_memo_;

  static const GumboNode* previous_element(const GumboNode* e) {
    const GumboVector& kids = html::children(e->parent);
    for (unsigned i = e->index_within_parent; i-- > 0;) {
      auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (html::is_element(k)) return k;
    }
    return nullptr;
  }

  // Whether `start` or a node reached from it by `step` matches compounds [0, idx].
  bool any_before(const Complex& c, size_t idx, const GumboNode* start,
                  const GumboNode* (*step)(const GumboNode*),
                  std::unordered_map<Key, bool, KeyHash>& chain_memo) {
    std::vector<const GumboNode*> path;
    bool result = false;
    for (const GumboNode* p = start; p != nullptr; p = step(p)) {
      if (auto it = chain_memo.find(Key{&c, idx, p}); it != chain_memo.end()) {
        result = it->second;
        break;
      }
      path.push_back(p);
    }
    // From the far end back to `start`: once one node matches, every later one sees it.
    for (size_t i = path.size(); i-- > 0;) {
      result = result || match_complex(c, idx, path[i]);
      chain_memo.emplace(Key{&c, idx, path[i]}, result);
    }
    return result;
  }
  std::unordered_map<const GumboNode*, SiblingInfo> siblings_;

  static const GumboVector& sibling_vector(const GumboNode* e) { return html::children(e->parent); }

  const SiblingInfo& sibling_info(const GumboNode* e) {
    if (auto it = siblings_.find(e); it != siblings_.end()) return it->second;
    const GumboVector& kids = sibling_vector(e);
    std::vector<const GumboNode*> elems;
    for (unsigned i = 0; i < kids.length; ++i) {
      auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (html::is_element(k)) elems.push_back(k);
    }
    // Counts per type: key by tag and namespace, plus the name for unknown tags.
    std::unordered_map<std::string, int64_t> seen;
    auto type_key = [](const GumboNode* k) {
      const GumboElement& x = k->v.element;
      std::string key = fmt::format("{}:{}", static_cast<int>(x.tag), static_cast<int>(x.tag_namespace));
      if (x.tag == GUMBO_TAG_UNKNOWN) key += to_lower(html::tag_name(k));
      return key;
    };
    std::vector<std::string> keys;
    keys.reserve(elems.size());
    for (size_t i = 0; i < elems.size(); ++i) {
      keys.push_back(type_key(elems[i]));
      SiblingInfo& info = siblings_[elems[i]];
      info.index = static_cast<int64_t>(i) + 1;
      info.from_end = static_cast<int64_t>(elems.size() - i);
      info.type_index = ++seen[keys.back()];
    }
    std::unordered_map<std::string, int64_t> seen_back;
    for (size_t i = elems.size(); i-- > 0;) {
      siblings_[elems[i]].type_from_end = ++seen_back[keys[i]];
    }
    return siblings_[e];
  }

  // Positions among the siblings matching one "of S" list, counted once per parent.
  struct FilteredSiblings {
    int64_t count = 0;
    std::unordered_map<const GumboNode*, int64_t> position;  // from 1
  };
  std::unordered_map<Key, FilteredSiblings, KeyHash> filtered_;

  // Position among siblings matching `of`, counted from the start or the end; 0 when `e`
  // itself does not match `of`.
  int64_t filtered_position(const GumboNode* e, const std::vector<Complex>& of, bool from_end) {
    if (!match_list(of, e)) return 0;
    Key key{of.data(), 0, e->parent};
    auto it = filtered_.find(key);
    if (it == filtered_.end()) {
      FilteredSiblings group;
      const GumboVector& kids = sibling_vector(e);
      for (unsigned i = 0; i < kids.length; ++i) {
        auto* k = static_cast<const GumboNode*>(kids.data[i]);
        if (html::is_element(k) && match_list(of, k)) group.position.emplace(k, ++group.count);
      }
      it = filtered_.emplace(key, std::move(group)).first;
    }
    int64_t mine = it->second.position.at(e);
    return from_end ? it->second.count - mine + 1 : mine;
  }

  bool match_from(const Complex& c, size_t idx, const GumboNode* e) {
    if (!match_compound(c.compounds[idx], e)) return false;
    if (idx == 0) return true;
    switch (c.combinators[idx - 1]) {
      case Combinator::Child: {
        const GumboNode* p = parent_element(e);
        return p != nullptr && match_complex(c, idx - 1, p);
      }
      case Combinator::Descendant:
        return any_before(c, idx - 1, parent_element(e), parent_element, up_memo_);
      case Combinator::NextSibling: {
        const GumboNode* prev = previous_element(e);
        return prev != nullptr && match_complex(c, idx - 1, prev);
      }
      case Combinator::SubsequentSibling:
        return any_before(c, idx - 1, previous_element(e), previous_element, left_memo_);
    }
    return false;
  }

  bool match_compound(const Compound& compound, const GumboNode* e) {
    for (const Simple& s : compound.simples) {
      if (!match_simple(s, e)) return false;
    }
    return true;
  }

  static bool attr_value_matches(const Simple& s, std::string_view v) {
    auto eq = [&](std::string_view a, std::string_view b) {
      return s.ignore_case ? iequals(a, b) : a == b;
    };
    std::string_view want = s.value;
    switch (s.op) {
      case AttrOp::Exists:
        return true;
      case AttrOp::Equals:
        return eq(v, want);
      case AttrOp::Includes: {
        if (want.empty()) return false;
        for (char ch : want) {
          if (is_space(ch)) return false;
        }
        size_t i = 0;
        while (i < v.size()) {
          while (i < v.size() && is_space(v[i])) ++i;
          size_t j = i;
          while (j < v.size() && !is_space(v[j])) ++j;
          if (j > i && eq(v.substr(i, j - i), want)) return true;
          i = j;
        }
        return false;
      }
      case AttrOp::DashMatch:
        return eq(v, want) ||
               (v.size() > want.size() && v[want.size()] == '-' && eq(v.substr(0, want.size()), want));
      case AttrOp::Prefix:
        return !want.empty() && v.size() >= want.size() && eq(v.substr(0, want.size()), want);
      case AttrOp::Suffix:
        return !want.empty() && v.size() >= want.size() &&
               eq(v.substr(v.size() - want.size()), want);
      case AttrOp::Substring: {
        if (want.empty() || v.size() < want.size()) return false;
        for (size_t i = 0; i + want.size() <= v.size(); ++i) {
          if (eq(v.substr(i, want.size()), want)) return true;
        }
        return false;
      }
    }
    return false;
  }

  static const char* find_attribute(const GumboNode* e, std::string_view lower_name) {
    const GumboVector& attrs = e->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
      if (iequals(a->name, lower_name)) return a->value;
    }
    return nullptr;
  }

  bool match_simple(const Simple& s, const GumboNode* e) {
    using K = Simple::Kind;
    switch (s.kind) {
      case K::Universal:
        return true;
      case K::Type:
        if (s.tag != GUMBO_TAG_UNKNOWN) return e->v.element.tag == s.tag;
        return e->v.element.tag == GUMBO_TAG_UNKNOWN && iequals(html::tag_name(e), s.name);
      case K::Id: {
        const char* id = html::attribute(e, "id");
        return id != nullptr && s.name == id;
      }
      case K::Class: {
        const char* cls = html::attribute(e, "class");
        if (cls == nullptr) return false;
        std::string_view v = cls;
        size_t i = 0;
        while (i < v.size()) {
          while (i < v.size() && is_space(v[i])) ++i;
          size_t j = i;
          while (j < v.size() && !is_space(v[j])) ++j;
          if (j > i && v.substr(i, j - i) == s.name) return true;
          i = j;
        }
        return false;
      }
      case K::Attribute: {
        const char* v = find_attribute(e, s.name);
        return v != nullptr && attr_value_matches(s, v);
      }
      case K::Root:
        return e->parent != nullptr && e->parent->type == GUMBO_NODE_DOCUMENT;
      case K::Empty: {
        const GumboVector& kids = e->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) {
          auto* k = static_cast<const GumboNode*>(kids.data[i]);
          if (html::is_element(k) || html::is_text(k)) return false;
        }
        return true;
      }
      case K::Not:
        return !match_list(s.list, e);
      case K::Is:
        return match_list(s.list, e);
      default:
        break;
    }
    if (e->parent == nullptr) return false;
    const SiblingInfo& info = sibling_info(e);
    switch (s.kind) {
      case K::FirstChild: return info.index == 1;
      case K::LastChild: return info.from_end == 1;
      case K::OnlyChild: return info.index == 1 && info.from_end == 1;
      case K::FirstOfType: return info.type_index == 1;
      case K::LastOfType: return info.type_from_end == 1;
      case K::OnlyOfType: return info.type_index == 1 && info.type_from_end == 1;
      case K::NthChild:
      case K::NthLastChild: {
        bool from_end = s.kind == K::NthLastChild;
        int64_t position = s.list.empty() ? (from_end ? info.from_end : info.index)
                                          : filtered_position(e, s.list, from_end);
        return position > 0 && s.nth.matches(position);
      }
      case K::NthOfType: return s.nth.matches(info.type_index);
      case K::NthLastOfType: return s.nth.matches(info.type_from_end);
      default: return false;
    }
  }
};

}  // namespace

std::expected<Selector, std::string> Selector::parse(std::string_view text) {
  Parser parser(text);
  auto list = parser.run();
  if (!list) return std::unexpected(list.error());
  Selector selector;
  selector.list_ = std::move(*list);
  return selector;
}

bool Selector::matches(const GumboNode* element) const {
  if (element == nullptr || !html::is_element(element)) return false;
  Context context;
  return context.match_list(list_, element);
}

std::vector<const GumboNode*> Selector::select(const GumboNode* scope) const {
  std::vector<const GumboNode*> out;
  Context context;
  for (const GumboNode* e : html::elements_in_order(scope)) {
    if (context.match_list(list_, e)) out.push_back(e);
  }
  return out;
}

}  // namespace quire::book_source::css
