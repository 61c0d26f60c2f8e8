/*
 * Parses a CSS selector into compounds joined by combinators, then tests parsed HTML elements
 * against it. Text goes through Parser by recursive descent and ends up in a Selector. Matching
 * creates a Context, which starts at the last compound of a selector and works leftwards through
 * parents and earlier siblings. Context remembers answers by the addresses of selector parts and
 * nodes, so the selector and the tree must stay in place while it lives. Form states such as
 * :checked depend on the whole page, so they are gathered once, on first need, in a PageState.
 */
#include "book_source/analyzer/css.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>

#include "book_source/analyzer/html.h"
#include "text/utf8.h"

namespace quire::book_source::css {

// Solves position = a*n + b for a whole n of zero or more. With 2n+1, position 5 gives diff 4 and
// n = 2, a match. With -n+3, position 2 gives diff -1 and n = 1, a match, while position 4 gives n
// = -1, no match.
bool AnPlusB::matches(int64_t position) const {
  int64_t diff = position - b;
  // A zero step leaves one position, b, and must be handled before the remainder below divides by
  // a.
  if (a == 0) return diff == 0;
  if (diff % a != 0) return false;
  return diff / a >= 0;
}

namespace {

// Bounds the recursion of parse_list through arguments such as :not(:is(...)), so deep nesting
// gives an error and does not exhaust the stack.
constexpr int kMaxNesting = 32;
// Matching recurses from one compound to the one before it, so the length of a chain has to be
// bounded too.
constexpr size_t kMaxCompounds = 256;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// Bytes from 0x80 up count as name characters, which lets multi-byte UTF-8 names pass one byte at
// a time without decoding.
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) {
  return is_name_start(c) || is_digit(c) || c == '-';
}

// Changes ASCII letters only; other bytes stay as they are, so UTF-8 text keeps its length and
// encoding.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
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

// Parsing methods return true with pos_ past what they read, or false with error_ set, and a
// caller must stop at the first false. The text is not copied, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text, bool jsoup = false) : s_(text), jsoup_(jsoup) {}

  std::expected<std::vector<Complex>, std::string> run() {
    std::vector<Complex> list;
    // parse_list stops at whatever it cannot continue with, so leftover text such as the ")" in
    // "a)" is reported just below.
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
  // Reset at the start of each compound and shared with nested selectors, which is why the
  // argument readers save it and put it back.
  bool pseudo_element_ = false;  // the compound being read has one
  // Stays set through nested pseudo-classes, so a second :has() is refused even when it is wrapped
  // in :is().
  bool in_has_ = false;          // inside the argument of :has()
  bool jsoup_ = false;           // jsoup's additions are accepted

  // The raw text up to the ")" that closes the argument (nested parentheses kept).
  std::string raw_argument() {
    // Leaves pos_ on the closing ")" for expect_close. The text "a(b)c)" gives "a(b)c", since the
    // inner pair raises and lowers depth.
    std::string out;
    int depth = 0;
    while (!at_end()) {
      char c = s_[pos_];
      if (c == '(') ++depth;
      if (c == ')') {
        if (depth == 0) break;
        --depth;
      }
      // An escape is copied with its backslash, and the character after it skips the parenthesis
      // count. So "\)" neither ends the argument nor loses its meaning in a regular expression.
      if (c == '\\' && pos_ + 1 < s_.size()) {
        out.push_back(c);
        ++pos_;
        c = s_[pos_];
      }
      out.push_back(c);
      ++pos_;
    }
    return out;
  }

  // A pattern that RE2 rejects becomes a parse error carrying RE2's own message, which is why its
  // logging is turned off. The compiled form is then reused for each element tested.
  bool compile_regex(Simple& simple, const std::string& pattern) {
    RE2::Options opts;
    opts.set_log_errors(false);
    auto re = std::make_shared<RE2>(pattern, opts);
    if (!re->ok()) return fail(fmt::format("bad regular expression: {}", re->error()));
    simple.regex = std::move(re);
    return true;
  }

  bool at_end() const { return pos_ >= s_.size(); }
  // Gives a null character past the end, so callers can compare without a bounds check. A null
  // byte in the text looks the same, and at_end() is what tells the two apart.
  char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

  // Returns false so that callers can write "return fail(...)". The first message is kept, and its
  // position is the byte offset at this moment, so a caller that has read past the offending word
  // moves pos_ back before calling.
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

  // The result matters to parse_complex: white space between two compounds is itself the
  // descendant combinator.
  bool skip_ws() {
    size_t start = pos_;
    while (!at_end() && is_space(s_[pos_])) ++pos_;
    return pos_ != start;
  }

  // A backslash that ends the text still counts as an escape, which consume_escape turns into
  // U+FFFD. A backslash before a line break does not count.
  bool starts_escape(size_t at) const {
    return at < s_.size() && s_[at] == '\\' && (at + 1 >= s_.size() || s_[at + 1] != '\n');
  }

  // Looks ahead without moving pos_. A leading "-" needs a name start, another "-" or an escape
  // after it, so "-a" and "--x" qualify while "-1" does not.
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
      // Up to six hex digits form one code point, and one white space after them is a terminator
      // that is dropped: "\31 23" becomes "123". A CR LF pair counts as one white space.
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
    // Another character stands for itself. Just its first byte is copied here; the remaining bytes
    // of a multi-byte character are 0x80 or above, so the calling loops take them as ordinary
    // ones.
    out.push_back(s_[pos_++]);
  }

  // Name characters (and escapes) from pos_.
  std::string consume_name() {
    // Accepts digits and "-" in first position too and may return an empty string, so callers
    // check beforehand that a name can start here.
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

  // A quoted string; the end of the selector ends it, as CSS does.
  bool parse_string(std::string& out) {
    // pos_ must be on the opening quote, and the same quote character closes the string.
    char quote = s_[pos_++];
    while (true) {
      if (at_end()) return true;
      char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        return true;
      }
      if (c == '\n') return fail("line break inside a string");
      if (c == '\\') {
        // A backslash before a line break continues the string on the next line; both characters
        // vanish from the value.
        if (peek(1) == '\n') {
          pos_ += 2;
          continue;
        }
        // A backslash as the very last character adds nothing, in contrast to consume_name, where
        // it yields U+FFFD.
        if (pos_ + 1 >= s_.size()) {
          ++pos_;
          continue;
        }
        consume_escape(out);
        continue;
      }
      out.push_back(c);
      ++pos_;
    }
  }

  // Reads one or more selectors separated by commas and leaves pos_ on the first character that
  // does not continue the list; run() or expect_close() then decides whether that character is
  // allowed. An empty list or a trailing comma fails, because parse_complex needs at least one
  // compound.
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

  // combinators[i] joins compounds[i] and compounds[i + 1], so there is one combinator fewer than
  // compounds, and matching relies on that. "a > b c" gives three compounds with Child and
  // Descendant between them.
  bool parse_complex(Complex& complex, int depth) {
    Compound first;
    if (!parse_compound(first, depth)) return false;
    complex.compounds.push_back(std::move(first));
    while (true) {
      // White space is a combinator only when no explicit one and no end follows, so had_ws is
      // consulted last. In "a > b" the space before ">" is mere padding.
      bool had_ws = skip_ws();
      char c = peek();
      if (at_end() || c == ',' || c == ')') return true;
      if (pseudo_element_) return fail("a pseudo-element must end the selector");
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
      // The descendant combinator has no character of its own to skip; its white space is already
      // behind pos_.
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

  // A namespace prefix and its "|" ahead ("svg|", "*|", "|"), if there is one; the prefix
  // is looked up in `element` or attribute namespaces.
  bool parse_namespace_prefix(std::optional<Namespace>& out, bool element) {
    // When a name turns out not to be a prefix, pos_ goes back so the caller can read it as a tag
    // or attribute name. In [lang|=en] the "|" belongs to the operator, hence the look at the "="
    // after it.
    size_t save = pos_;
    std::string prefix;
    bool any = false;
    if (peek() == '*' && peek(1) == '|' && peek(2) != '=') {
      any = true;
      ++pos_;
    } else if (starts_ident(pos_)) {
      prefix = consume_name();
      if (peek() != '|' || peek(1) == '=') {
        pos_ = save;
        return true;
      }
    } else if (peek() != '|' || peek(1) == '=') {
      return true;
    }
    ++pos_;  // |
    Namespace ns;
    if (any) {
      ns.kind = Namespace::Kind::Any;
    } else if (prefix.empty()) {
      ns.kind = Namespace::Kind::None;
    } else {
      ns.kind = Namespace::Kind::Exact;
      // An unknown prefix makes the whole selector invalid, while a known one of the wrong sort
      // gives a namespace value that matches nothing.
      auto value = known_namespace(prefix, element);
      if (!value) {
        pos_ = save;
        return fail(fmt::format("undeclared namespace prefix \"{}\"", prefix));
      }
      ns.value = *value;
    }
    out = ns;
    return true;
  }

  // The prefixes every selector may use: html, svg and math for elements, xlink, xml and
  // xmlns for attributes (an element prefix on an attribute, or the reverse, matches none).
  static std::optional<int> known_namespace(std::string_view prefix, bool element) {
    static const std::pair<std::string_view, int> elements[] = {{"html", GUMBO_NAMESPACE_HTML},
                                                                {"svg", GUMBO_NAMESPACE_SVG},
                                                                {"math", GUMBO_NAMESPACE_MATHML}};
    static const std::pair<std::string_view, int> attributes[] = {
        {"xlink", GUMBO_ATTR_NAMESPACE_XLINK},
        {"xml", GUMBO_ATTR_NAMESPACE_XML},
        {"xmlns", GUMBO_ATTR_NAMESPACE_XMLNS}};
    for (auto [name, value] : element ? std::span(elements) : std::span(attributes)) {
      if (prefix == name) return value;
    }
    for (auto [name, value] : element ? std::span(attributes) : std::span(elements)) {
      if (prefix == name) return Namespace::kNoSuchNamespace;
    }
    return std::nullopt;
  }

  // Reads an optional tag name or "*" and then a run of "#", ".", "[" and ":" parts, which an
  // element must satisfy together. At least one part is required, so "a > > b" fails here on the
  // second ">".
  bool parse_compound(Compound& compound, int depth) {
    pseudo_element_ = false;
    std::optional<Namespace> ns;
    if (!parse_namespace_prefix(ns, true)) return false;
    if (peek() == '*') {
      ++pos_;
      Simple any;
      if (ns) any.ns = *ns;
      compound.simples.push_back(std::move(any));
    } else if (starts_ident(pos_)) {
      Simple type;
      type.kind = Simple::Kind::Type;
      type.name = to_lower(consume_name());
      // A known tag is later compared by this number. For other names gumbo gives
      // GUMBO_TAG_UNKNOWN, and the lower-case name stored above decides.
      type.tag = gumbo_tagn_enum(type.name.data(), static_cast<unsigned>(type.name.size()));
      if (ns) type.ns = *ns;
      compound.simples.push_back(std::move(type));
    } else if (ns) {
      return fail(fmt::format("expected an element name after \"|\", found {}", found()));
    }
    while (!at_end()) {
      char c = peek();
      // After a pseudo-element just another ":" part can join the compound. Other text ends it,
      // and parse_complex then reports what may not follow.
      if (pseudo_element_ && c != ':') break;
      Simple simple;
      if (c == '#') {
        ++pos_;
        // An id may begin with a digit, so "#1a" is accepted, whereas a class name must be an
        // identifier and ".1a" is an error.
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

  // "]", or the end of the selector, which closes the attribute selector as CSS does.
  bool close_attribute() {
    if (at_end()) return true;
    if (peek() != ']') return fail(fmt::format("expected \"]\", found {}", found()));
    ++pos_;
    return true;
  }

  bool parse_attribute(Simple& simple) {
    ++pos_;  // [
    skip_ws();
    simple.kind = Simple::Kind::Attribute;
    std::optional<Namespace> ns;
    if (!parse_namespace_prefix(ns, false)) return false;
    // Without a prefix the selector means attributes that have no namespace, so [href] does not
    // find xlink:href on an SVG element.
    simple.ns = ns.value_or(Namespace{Namespace::Kind::None});
    std::string name;
    if (!parse_ident(name, "an attribute name")) return false;
    simple.name = to_lower(name);
    skip_ws();
    if (peek() == ']' || at_end()) {
      simple.op = AttrOp::Exists;
      return close_attribute();
    }
    char c = peek();
    if (c == '=') {
      simple.op = AttrOp::Equals;
      ++pos_;
    } else if ((c == '~' || c == '|' || c == '^' || c == '$' || c == '*') && peek(1) == '=') {
      // In jsoup mode "~=" takes a regular expression; in standard CSS it looks for one word in a
      // list separated by white space.
      simple.op = c == '~'   ? (jsoup_ ? AttrOp::Regex : AttrOp::Includes)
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
    } else if (jsoup_) {
      // Unquoted values run to the "]" (og:novel:author, a regex with brackets).
      int depth = 0;
      // Brackets inside the value are balanced by depth. For [content~=[0-9]+] the first "]"
      // closes the inner "[", and the value becomes "[0-9]+".
      while (!at_end() && !(s_[pos_] == ']' && depth == 0)) {
        if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) simple.value.push_back(s_[pos_++]);
        if (s_[pos_] == '[') ++depth;
        if (s_[pos_] == ']') --depth;
        simple.value.push_back(s_[pos_++]);
      }
      while (!simple.value.empty() && is_space(simple.value.back())) simple.value.pop_back();
      if (simple.op == AttrOp::Regex)
        return compile_regex(simple, simple.value) && close_attribute();
      // This branch returns without reading an "i" or "s" flag, so after an unquoted jsoup value
      // the letter is part of the text: [a=b i] looks for "b i".
      return close_attribute();
    } else if (!parse_ident(simple.value, "an attribute value")) {
      return false;
    }
    if (simple.op == AttrOp::Regex && !compile_regex(simple, simple.value)) return false;
    skip_ws();
    // A lone "i" or "s" before the bracket sets the case rule, as in [type="A" i]. The next
    // character must not continue a name, so in [a="x" size] the "s" is not taken as a flag and
    // close_attribute reports an error.
    if ((peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S') &&
        !is_name_char(peek(1))) {
      simple.value_case = lower(peek()) == 'i' ? AttrCase::Insensitive : AttrCase::Sensitive;
      ++pos_;
      skip_ws();
    }
    return close_attribute();
  }

  // Reads unsigned digits. The limit is tested before each multiplication, so the result stays
  // below about 1.1e13, and negating it or subtracting it from a position cannot overflow.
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
    // A word here can only be "odd" or "even". "n" and "-" are let through because they also begin
    // forms such as "n+2" and "-n+3".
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
    // The default of 1 covers a missing coefficient: "-n+3" gives a = -1 and b = 3, which selects
    // the first three positions.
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
      // White space after "n" is given back when no sign follows, because parse_pseudo needs to
      // see it before "of" in "2n of .x".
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
    // A plain number becomes a formula with a zero step: "3" gives a = 0 and b = 3.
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

  // A pseudo-element after "::" (or one of the four that a single ":" also names): it
  // parses and matches nothing, and must end its selector outside any function.
  bool parse_pseudo_element(Simple& simple, int depth, std::string_view name) {
    static const char* const known[] = {
        "before",
        "after",
        "first-line",
        "first-letter",
        "marker",
        "placeholder",
        "selection",
        "backdrop",
        "cue",
        "grammar-error",
        "spelling-error",
        "target-text",
        "file-selector-button",
        "details-content",
    };
    // Names with a browser prefix are accepted without being in the list, so a selector that uses
    // one still parses.
    bool vendor = name.starts_with("-webkit-") || name.starts_with("-moz-") ||
                  name.starts_with("-ms-") || name.starts_with("-o-");
    if (!vendor && std::find(std::begin(known), std::end(known), name) == std::end(known)) {
      return fail(fmt::format("unsupported pseudo-element \"::{}\"", name));
    }
    if (depth > 0) return fail("a pseudo-element is not allowed inside a pseudo-class");
    if (peek() == '(') return fail(fmt::format("unsupported pseudo-element \"::{}()\"", name));
    simple.kind = Simple::Kind::Never;
    pseudo_element_ = true;
    return true;
  }

  // A selector list, with pseudo-elements refused, inside a functional pseudo-class.
  bool parse_argument_list(std::vector<Complex>& list, int depth) {
    bool outer = pseudo_element_;
    bool ok = parse_list(list, depth + 1);
    pseudo_element_ = outer;
    return ok;
  }

  // The relative selectors of :has(): each may start with ">", "+" or "~".
  bool parse_relative_list(std::vector<Relative>& list, int depth) {
    if (in_has_) return fail("\":has()\" is not allowed inside \":has()\"");
    bool outer = pseudo_element_;
    in_has_ = true;
    skip_ws();
    while (true) {
      Relative relative;
      // The lead says how the first compound is placed from the element on which :has() is tested:
      // "> a" asks for a child, "+ a" for the next sibling.
      char c = peek();
      if (c == '>' || c == '+' || c == '~') {
        relative.lead = c == '>'   ? Combinator::Child
                        : c == '+' ? Combinator::NextSibling
                                   : Combinator::SubsequentSibling;
        ++pos_;
        skip_ws();
      }
      // parse_complex is called directly because an ordinary list does not accept a leading
      // combinator. The depth must still grow by one, since parse_pseudo_element refuses
      // pseudo-elements by looking at it.
      if (!parse_complex(relative.complex, depth + 1)) return false;
      list.push_back(std::move(relative));
      skip_ws();
      if (peek() != ',') break;
      ++pos_;
      skip_ws();
    }
    in_has_ = false;
    pseudo_element_ = outer;
    return true;
  }

  // Language ranges of :lang(): identifiers or strings, separated by commas.
  bool parse_ranges(std::vector<std::string>& ranges) {
    // At least one range is needed: an empty argument and a trailing comma both fail, because
    // parse_ident finds no name.
    while (true) {
      skip_ws();
      std::string range;
      if (peek() == '"' || peek() == '\'') {
        if (!parse_string(range)) return false;
      } else if (!parse_ident(range, "a language range")) {
        return false;
      }
      ranges.push_back(std::move(range));
      skip_ws();
      if (peek() != ',') return true;
      ++pos_;
    }
  }

  // Reads one ":" or "::" part, starting on the colon. Forms without and with parentheses are
  // looked up separately, so ":not" without an argument and ":first-child()" are both errors.
  bool parse_pseudo(Simple& simple, int depth) {
    ++pos_;  // :
    bool element = peek() == ':';
    if (element) ++pos_;
    std::string name;
    if (!parse_ident(name, element ? "a pseudo-element name" : "a pseudo-class name")) {
      return false;
    }
    name = to_lower(name);
    if (element || name == "before" || name == "after" || name == "first-line" ||
        name == "first-letter") {
      return parse_pseudo_element(simple, depth, name);
    }
    using K = Simple::Kind;
    if (pseudo_element_) {
      static const char* const actions[] = {"hover", "focus", "active", "focus-within",
                                            "focus-visible"};
      if (std::find(std::begin(actions), std::end(actions), name) == std::end(actions)) {
        return fail("only a user-action pseudo-class may follow a pseudo-element");
      }
    }
    if (peek() != '(') {
      // ":link" and ":any-link" share a kind, because no link counts as visited.
      static const std::pair<const char*, K> plain[] = {
          {"first-child", K::FirstChild},
          {"last-child", K::LastChild},
          {"only-child", K::OnlyChild},
          {"first-of-type", K::FirstOfType},
          {"last-of-type", K::LastOfType},
          {"only-of-type", K::OnlyOfType},
          {"root", K::Root},
          {"empty", K::Empty},
          {"link", K::AnyLink},
          {"any-link", K::AnyLink},
          {"enabled", K::Enabled},
          {"disabled", K::Disabled},
          {"checked", K::Checked},
          {"indeterminate", K::Indeterminate},
          {"default", K::Default},
          {"required", K::Required},
          {"optional", K::Optional},
          {"read-only", K::ReadOnly},
          {"read-write", K::ReadWrite},
          {"placeholder-shown", K::PlaceholderShown},
          // A static page has no user, no history and no URL fragment.
          {"visited", K::Never},
          {"target", K::Never},
          {"target-within", K::Never},
          {"hover", K::Never},
          {"focus", K::Never},
          {"focus-within", K::Never},
          {"focus-visible", K::Never},
          {"active", K::Never},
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
    // These names must be tried before the general ones: jsoup's :matches(regex) would otherwise
    // be read as the :matches() further down, which takes a selector list like :is().
    if (jsoup_) {
      static const std::pair<const char*, K> indexes[] = {
          {"lt", K::IndexLess}, {"gt", K::IndexGreater}, {"eq", K::IndexEquals}};
      for (auto& [n, k] : indexes) {
        if (name != n) continue;
        simple.kind = k;
        skip_ws();
        // Negative indexes are compared as they are and do not count from the end: :eq(-1) matches
        // nothing, and :gt(-1) matches each element that has a parent.
        bool negative = peek() == '-';
        if (negative) ++pos_;
        if (!parse_integer(simple.index)) return false;
        if (negative) simple.index = -simple.index;
        skip_ws();
        return expect_close();
      }
      if (name == "contains" || name == "containsown") {
        simple.kind = name == "contains" ? K::Contains : K::ContainsOwn;
        // The argument is free text, so it is taken raw, trimmed and stripped of one pair of equal
        // quotes: :contains( "Next Page" ) searches for "next page". The lower case pairs with the
        // lower-cased element text in match_simple.
        std::string arg = raw_argument();
        std::string_view v = text::trim_white_space(arg);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
          v = v.substr(1, v.size() - 2);
        simple.value = to_lower(v);
        return expect_close();
      }
      if (name == "matches" || name == "matchesown") {
        simple.kind = name == "matches" ? K::MatchesText : K::MatchesOwn;
        // Unlike the search text above, the pattern is neither trimmed nor unquoted; spaces and
        // quotes in it are part of the expression.
        std::string arg = raw_argument();
        if (!compile_regex(simple, arg)) return false;
        return expect_close();
      }
    }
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
      // The "of" part belongs to the two child forms and needs white space before it. The order of
      // the conditions matters, since skip_ws must move pos_ before starts_ident looks at it.
      if ((k == K::NthChild || k == K::NthLastChild) && skip_ws() && starts_ident(pos_)) {
        size_t save = pos_;
        if (to_lower(consume_name()) != "of") {
          pos_ = save;
          return fail(fmt::format("expected \")\" or \"of\", found {}", found()));
        }
        if (!parse_argument_list(simple.list, depth)) return false;
      }
      return expect_close();
    }
    // :is, :where and this :matches give the same kind, because no specificity is computed that
    // could tell them apart.
    if (name == "not" || name == "is" || name == "where" || name == "matches") {
      simple.kind = name == "not" ? K::Not : K::Is;
      if (!parse_argument_list(simple.list, depth)) return false;
      return expect_close();
    }
    if (name == "has") {
      simple.kind = K::Has;
      if (!parse_relative_list(simple.relative, depth)) return false;
      return expect_close();
    }
    if (name == "lang") {
      simple.kind = K::Lang;
      if (!parse_ranges(simple.ranges)) return false;
      return expect_close();
    }
    return fail(fmt::format("unsupported pseudo-class \":{}()\"", name));
  }
};

// Matching.

// Form controls and other element states as the page's markup sets them.
namespace forms {

// The namespace is tested as well, so that an SVG "a" is not mistaken for an HTML link.
bool is_html(const GumboNode* e, GumboTag tag) {
  return e->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && e->v.element.tag == tag;
}

// Presence alone counts, as HTML defines for boolean attributes: disabled="false" still disables.
bool has(const GumboNode* e, const char* name) {
  return html::attribute(e, name) != nullptr;
}

// Attributes whose values HTML compares ignoring ASCII case.
bool value_ignores_case(std::string_view name) {
  // The name must already be lower case, as parse_attribute makes it. The list applies to
  // attributes without a namespace on HTML elements, when the selector itself has no "i" or "s"
  // flag.
  static const std::string_view names[] = {
      "accept",     "accept-charset", "align",     "alink",    "axis",     "bgcolor", "charset",
      "checked",    "clear",          "codetype",  "color",    "compact",  "declare", "defer",
      "dir",        "direction",      "disabled",  "enctype",  "face",     "frame",   "hreflang",
      "http-equiv", "lang",           "language",  "link",     "media",    "method",  "multiple",
      "nohref",     "noresize",       "noshade",   "nowrap",   "readonly", "rel",     "rev",
      "rules",      "scope",          "scrolling", "selected", "shape",    "target",  "text",
      "type",       "valign",         "valuetype", "vlink"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The input's type, lower case; a missing or unknown type is "text".
std::string input_type(const GumboNode* e) {
  static const std::string_view types[] = {
      "hidden", "text",  "search",         "tel",    "url",   "email", "password", "date",  "month",
      "week",   "time",  "datetime-local", "number", "range", "color", "checkbox", "radio", "file",
      "submit", "image", "reset",          "button"};
  const char* type = html::attribute(e, "type");
  if (type == nullptr) return "text";
  // So type="CHECKBOX" gives "checkbox", while type="foo" gives "text" and the input is treated as
  // a text field by the state tests.
  std::string t = to_lower(type);
  return std::find(std::begin(types), std::end(types), t) != std::end(types) ? t : "text";
}

bool is_input(const GumboNode* e, std::initializer_list<std::string_view> types) {
  if (!is_html(e, GUMBO_TAG_INPUT)) return false;
  std::string t = input_type(e);
  return std::find(types.begin(), types.end(), t) != types.end();
}

// Elements that fail this test are neither :enabled nor :disabled. is_disabled looks at the tag
// without its namespace, so its callers establish first that the element is an HTML one.
bool can_be_disabled(const GumboNode* e) {
  if (e->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  switch (e->v.element.tag) {
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_FIELDSET:
      return true;
    default:
      return false;
  }
}

// Inside a disabled fieldset, outside that fieldset's first legend.
bool in_disabled_fieldset(const GumboNode* e) {
  // Holds the child of p through which the walk came up from e; comparing it with the legend shows
  // whether e sits inside that legend.
  const GumboNode* child = e;
  for (const GumboNode* p = e->parent; p != nullptr && html::is_element(p); p = p->parent) {
    if (is_html(p, GUMBO_TAG_FIELDSET) && has(p, "disabled")) {
      const GumboNode* legend = nullptr;
      const GumboVector& kids = p->v.element.children;
      for (unsigned i = 0; i < kids.length && legend == nullptr; ++i) {
        auto* k = static_cast<const GumboNode*>(kids.data[i]);
        if (html::is_element(k) && is_html(k, GUMBO_TAG_LEGEND)) legend = k;
      }
      // The first legend exempts e from this fieldset alone. The walk goes on, because an outer
      // disabled fieldset can still disable it. In a fieldset without a legend the comparison is
      // with null, so e is disabled.
      if (child != legend) return true;
    }
    child = p;
  }
  return false;
}

// Options and option groups do not look at fieldsets, but an option also takes the state of the
// group directly around it. Other controls use their own attribute or a disabled fieldset.
bool is_disabled(const GumboNode* e) {
  switch (e->v.element.tag) {
    case GUMBO_TAG_OPTGROUP:
      return has(e, "disabled");
    case GUMBO_TAG_OPTION: {
      const GumboNode* p = e->parent;
      return has(e, "disabled") || (p != nullptr && html::is_element(p) &&
                                    is_html(p, GUMBO_TAG_OPTGROUP) && has(p, "disabled"));
    }
    default:
      return has(e, "disabled") || in_disabled_fieldset(e);
  }
}

// Decides which elements can be :required or :optional; the others, such as a button or a hidden
// input, are neither.
bool takes_required(const GumboNode* e) {
  if (is_html(e, GUMBO_TAG_SELECT) || is_html(e, GUMBO_TAG_TEXTAREA)) return true;
  return is_input(e, {"text", "search", "url", "tel", "email", "password", "date", "month", "week",
                      "time", "datetime-local", "number", "checkbox", "radio", "file"});
}

// Narrower than takes_required: checkboxes, radios and file inputs have no read-only state.
bool takes_readonly(const GumboNode* e) {
  return is_input(e, {"text", "search", "url", "tel", "email", "password", "date", "month", "week",
                      "time", "datetime-local", "number"});
}

// Editable through contenteditable on the element or the nearest ancestor that sets it.
bool is_editable(const GumboNode* e) {
  // The nearest recognised value wins. An unrecognised one is passed over and the search goes on
  // upwards, while an empty value counts as true.
  for (const GumboNode* n = e; n != nullptr && html::is_element(n); n = n->parent) {
    const char* v = html::attribute(n, "contenteditable");
    if (v == nullptr) continue;
    std::string state = to_lower(v);
    if (state.empty() || state == "true" || state == "plaintext-only") return true;
    if (state == "false") return false;
  }
  return false;
}

// Inputs and text areas are judged by their own state and not by contenteditable. :read-only is
// the plain negation of this result, so an ordinary paragraph is read-only.
bool is_read_write(const GumboNode* e) {
  if (is_html(e, GUMBO_TAG_INPUT)) {
    return takes_readonly(e) && !has(e, "readonly") && !is_disabled(e);
  }
  if (is_html(e, GUMBO_TAG_TEXTAREA)) return !has(e, "readonly") && !is_disabled(e);
  return e->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && is_editable(e);
}

// A text area's value is the text inside it, an input's is its value attribute. The placeholder
// attribute must be present but may be empty.
bool shows_placeholder(const GumboNode* e) {
  if (!has(e, "placeholder")) return false;
  if (is_html(e, GUMBO_TAG_TEXTAREA)) return html::text_content(e).empty();
  if (!is_input(e, {"text", "search", "url", "tel", "email", "password", "number"})) {
    return false;
  }
  const char* value = html::attribute(e, "value");
  return value == nullptr || *value == '\0';
}

// A button with no type or an unknown one submits, so just "reset" and "button" are excluded.
bool is_submit_button(const GumboNode* e) {
  if (is_html(e, GUMBO_TAG_BUTTON)) {
    const char* type = html::attribute(e, "type");
    std::string t = type != nullptr ? to_lower(type) : "submit";
    return t != "reset" && t != "button";
  }
  return is_input(e, {"submit", "image"});
}

// The states that depend on other elements of the page: radio groups, the option a select
// shows, and the default button of each form. Found in one pass over the page.
class PageState {
 public:
  // The order of the loops matters. Ids come first, because a form attribute can name a form
  // further down the page. Groups, selects and buttons follow, and radios are settled last, when
  // the whole group has been seen. Nodes are kept by address, so the tree must outlive this
  // object.
  explicit PageState(const GumboNode* document) {
    std::vector<const GumboNode*> all = html::elements_in_order(document);
    for (const GumboNode* e : all) {
      const char* id = html::attribute(e, "id");
      if (id != nullptr) ids_.emplace(id, e);
    }
    std::unordered_map<std::string, const GumboNode*> checked_radio;
    for (const GumboNode* e : all) {
      if (is_input(e, {"radio"})) {
        std::string group = radio_group(e);
        groups_[e] = group;
        // The access creates a null entry for a new group, which later shows that nothing in it is
        // checked. A later checked radio replaces an earlier one, so of two marked in one group
        // the second wins.
        auto& last = checked_radio[group];
        if (has(e, "checked")) last = e;
      } else if (is_html(e, GUMBO_TAG_SELECT)) {
        choose_options(e);
      } else if (is_submit_button(e)) {
        const GumboNode* form = form_owner(e);
        // emplace does not overwrite, so the first submit button in document order remains the
        // form's default.
        if (form != nullptr) default_buttons_.emplace(form, e);
      }
    }
    for (auto& [radio, group] : groups_) {
      const GumboNode* checked = checked_radio[group];
      if (checked == radio) checked_.insert(radio);
      if (checked == nullptr) unchecked_groups_.insert(radio);
    }
  }

  // A checkbox goes by its attribute. For radios and for options in a select one choice can cancel
  // another, so the set built in the constructor answers. An option outside a select falls back to
  // its own attribute.
  bool checked(const GumboNode* e) const {
    if (is_input(e, {"checkbox"})) return has(e, "checked");
    if (is_html(e, GUMBO_TAG_INPUT) || is_html(e, GUMBO_TAG_OPTION)) {
      return checked_.contains(e) ||
             (is_html(e, GUMBO_TAG_OPTION) && !in_select_.contains(e) && has(e, "selected"));
    }
    return false;
  }

  // A progress bar is indeterminate without a value. Otherwise only radios can be, when their
  // group has no checked member; a checkbox is never in that set.
  bool indeterminate(const GumboNode* e) const {
    if (is_html(e, GUMBO_TAG_PROGRESS)) return !has(e, "value");
    return unchecked_groups_.contains(e);
  }

  // Goes by the markup and not by the effective state: a radio marked checked stays a default even
  // when a later one in its group wins.
  bool is_default(const GumboNode* e) const {
    if (is_input(e, {"checkbox", "radio"})) return has(e, "checked");
    if (is_html(e, GUMBO_TAG_OPTION)) return has(e, "selected");
    if (!is_submit_button(e)) return false;
    const GumboNode* form = form_owner(e);
    // A button without a form looks up null, which the constructor never stores, so the answer is
    // false.
    auto it = default_buttons_.find(form);
    return it != default_buttons_.end() && it->second == e;
  }

 private:
  std::unordered_map<std::string, const GumboNode*> ids_;  // first element of each id
  std::unordered_map<const GumboNode*, std::string> groups_;
  std::unordered_set<const GumboNode*> checked_;           // radios and options
  std::unordered_set<const GumboNode*> unchecked_groups_;  // radios of groups none checks
  std::unordered_set<const GumboNode*> in_select_;         // options a select lists
  std::unordered_map<const GumboNode*, const GumboNode*> default_buttons_;

  const GumboNode* form_owner(const GumboNode* e) const {
    // A form attribute decides alone. If its id is unknown or belongs to something other than a
    // form, the control has no owner, even when it sits inside a form.
    if (const char* id = html::attribute(e, "form")) {
      auto it = ids_.find(id);
      return it != ids_.end() && is_html(it->second, GUMBO_TAG_FORM) ? it->second : nullptr;
    }
    for (const GumboNode* p = e->parent; p != nullptr && html::is_element(p); p = p->parent) {
      if (is_html(p, GUMBO_TAG_FORM)) return p;
    }
    return nullptr;
  }

  // Radios share a group by form and name; one without a name is a group of its own.
  std::string radio_group(const GumboNode* e) const {
    const char* name = html::attribute(e, "name");
    // The node's own address is a key that no other radio shares. In the next line the form's
    // address comes before the name, so equal names in two forms stay apart, and radios without a
    // form are grouped by name alone.
    if (name == nullptr || *name == '\0') return fmt::format("{}", static_cast<const void*>(e));
    return fmt::format("{}/{}", static_cast<const void*>(form_owner(e)), name);
  }

  // A select that shows one option shows the last one marked selected, or else its first
  // option that is not disabled; a list box shows every option marked selected.
  void choose_options(const GumboNode* select) {
    std::vector<const GumboNode*> options;
    // Collects options directly in the select or in a group directly in it; groups inside groups
    // are not entered. The lambda takes itself as an argument so that it can recurse.
    auto take = [&](const GumboNode* parent, auto& self) -> void {
      const GumboVector& kids = parent->v.element.children;
      for (unsigned i = 0; i < kids.length; ++i) {
        auto* k = static_cast<const GumboNode*>(kids.data[i]);
        if (!html::is_element(k)) continue;
        if (is_html(k, GUMBO_TAG_OPTION)) options.push_back(k);
        if (is_html(k, GUMBO_TAG_OPTGROUP) && parent == select) self(k, self);
      }
    };
    take(select, take);
    in_select_.insert(options.begin(), options.end());
    const char* size_text = html::attribute(select, "size");
    int64_t size = 0;
    if (size_text != nullptr) {
      // from_chars stops at the first character that is not part of the number, so "4px" gives 4,
      // while text without a number leaves the size at 0.
      auto r = std::from_chars(size_text, size_text + std::strlen(size_text), size);
      if (r.ec != std::errc()) size = 0;
    }
    if (has(select, "multiple") || size > 1) {
      for (const GumboNode* o : options) {
        if (has(o, "selected")) checked_.insert(o);
      }
      return;
    }
    // With A disabled, B and C and none marked, B is chosen; with B and C both marked, C is. If
    // all are disabled and none is marked, the select has no checked option.
    const GumboNode* chosen = nullptr;
    for (const GumboNode* o : options) {
      if (has(o, "selected")) chosen = o;
    }
    for (size_t i = 0; chosen == nullptr && i < options.size(); ++i) {
      if (!is_disabled(options[i])) chosen = options[i];
    }
    if (chosen != nullptr) checked_.insert(chosen);
  }
};

}  // namespace forms

// The document node above the root is not an element, so upward walks with this method end at the
// root with null.
const GumboNode* parent_element(const GumboNode* e) {
  const GumboNode* p = e->parent;
  return p != nullptr && html::is_element(p) ? p : nullptr;
}

// Counts start at 1, as the :nth- formulas expect. Among the siblings h1, p, p the first p has
// index 2, from_end 2, type_index 1 and type_from_end 2.
struct SiblingInfo {
  int64_t index = 0;       // among element siblings, from 1
  int64_t from_end = 0;    // from the last sibling, from 1
  int64_t type_index = 0;  // among siblings of the same type
  int64_t type_from_end = 0;
};

// Keeps answers between calls, so one object should serve all elements tested in one walk. Without
// the memos, elements that share ancestors would have them tested again and again.
class Context {
 public:
  // Tests compounds 0 to idx with e in the place of compound idx. The last compound is tested
  // without a memo entry; earlier ones can be reached from many elements, so their answers are
  // stored.
  bool match_complex(const Complex& c, size_t idx, const GumboNode* e) {
    if (idx + 1 == c.compounds.size()) return match_from(c, idx, e);
    auto key = Key{&c, idx, e};
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    bool result = match_from(c, idx, e);
    memo_.emplace(key, result);
    return result;
  }

  // One matching selector is enough. Each is entered at its last compound, the one that describes
  // e itself.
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
    // index_within_parent counts text nodes as well, so the scan steps over nodes that are not
    // elements.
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
    // Walks until the chain ends or a node with a stored answer appears, which already takes in
    // the nodes beyond it. With two paragraphs in one div, the second "div p" walk stops at that
    // div.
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
      // This call can come back into any_before for an earlier compound and add to the same memo,
      // so no iterator is held across it.
      result = result || match_complex(c, idx, path[i]);
      chain_memo.emplace(Key{&c, idx, path[i]}, result);
    }
    return result;
  }
  std::unordered_map<const GumboNode*, SiblingInfo> siblings_;

  // :has().

  struct RelativeKey {
    const Relative* r;
    size_t idx;
    const GumboNode* e;
    // Part of the key because the same element can satisfy the argument for one anchor and not for
    // another.
    const GumboNode* anchor;
    bool operator==(const RelativeKey&) const = default;
  };
  struct RelativeKeyHash {
    size_t operator()(const RelativeKey& k) const {
      size_t h = KeyHash()(Key{&k.r->complex, k.idx, k.e});
      return h ^ (std::hash<const void*>()(k.anchor) + 0x9e3779b97f4a7c15ULL + (h << 6));
    }
  };
  std::unordered_map<RelativeKey, bool, RelativeKeyHash> relative_memo_;
  // Whether an element below the node (contains_) or after it among its siblings (later_)
  // matches a compound: each node is looked at once per compound.
  struct CompoundKey {
    const Compound* c;
    const GumboNode* e;
    bool operator==(const CompoundKey&) const = default;
  };
  struct CompoundKeyHash {
    size_t operator()(const CompoundKey& k) const {
      size_t h = std::hash<const void*>()(k.c);
      return h ^ (std::hash<const void*>()(k.e) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
  };
  std::unordered_map<CompoundKey, bool, CompoundKeyHash> contains_;
  // An entry here covers the node itself together with its later siblings, whereas an entry in
  // contains_ leaves the node itself out.
  std::unordered_map<CompoundKey, bool, CompoundKeyHash> later_;

  static const GumboNode* next_element(const GumboNode* e) {
    const GumboVector& kids = html::children(e->parent);
    for (unsigned i = e->index_within_parent + 1; i < kids.length; ++i) {
      auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (html::is_element(k)) return k;
    }
    return nullptr;
  }

  static std::vector<const GumboNode*> child_elements(const GumboNode* e) {
    std::vector<const GumboNode*> out;
    const GumboVector& kids = html::children(e);
    for (unsigned i = 0; i < kids.length; ++i) {
      auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (html::is_element(k)) out.push_back(k);
    }
    return out;
  }

  // Whether an element below `top` matches the compound, filled in for the whole subtree
  // after the children, without recursion.
  bool subtree_contains(const Compound& compound, const GumboNode* top) {
    // A node is visited twice: first to push its children, then, marked as expanded, when they all
    // have answers. Because an entry speaks of elements below its node, each child's own match has
    // to be added on the way up.
    CompoundKey top_key{&compound, top};
    if (auto it = contains_.find(top_key); it != contains_.end()) return it->second;
    std::vector<std::pair<const GumboNode*, bool>> stack{{top, false}};
    while (!stack.empty()) {
      // Copied and not referenced, because pushing children can move the stack's storage.
      auto [n, expanded] = stack.back();
      CompoundKey key{&compound, n};
      // An earlier question about an element further down may have left an answer here, and that
      // subtree is then not walked again.
      if (contains_.contains(key)) {
        stack.pop_back();
        continue;
      }
      std::vector<const GumboNode*> kids = child_elements(n);
      if (!expanded) {
        stack.back().second = true;
        for (const GumboNode* k : kids) stack.emplace_back(k, false);
        continue;
      }
      stack.pop_back();
      bool found = false;
      for (const GumboNode* k : kids) {
        // at() finds each child, since children lie above their parent on the stack and are
        // finished before it is seen again.
        found = found || match_compound(compound, k) || contains_.at(CompoundKey{&compound, k});
      }
      contains_.emplace(key, found);
    }
    return contains_.at(top_key);
  }

  bool later_sibling_matches(const Compound& compound, const GumboNode* e) {
    // Fills the memo backwards as any_before does, but starts at the next sibling, so e does not
    // count for itself. Asking this for each of many siblings costs at most one match per sibling
    // in total.
    std::vector<const GumboNode*> path;
    bool result = false;
    for (const GumboNode* n = next_element(e); n != nullptr; n = next_element(n)) {
      if (auto it = later_.find(CompoundKey{&compound, n}); it != later_.end()) {
        result = it->second;
        break;
      }
      path.push_back(n);
    }
    for (size_t i = path.size(); i-- > 0;) {
      result = result || match_compound(compound, path[i]);
      later_.emplace(CompoundKey{&compound, path[i]}, result);
    }
    return result;
  }

  // Checks the link between the anchor and the element found for compound 0, which is the last
  // condition of an anchored match.
  static bool related(Combinator lead, const GumboNode* anchor, const GumboNode* e) {
    switch (lead) {
      case Combinator::Child:
        return e->parent == anchor;
      case Combinator::Descendant:
        for (const GumboNode* p = e->parent; p != nullptr; p = p->parent) {
          if (p == anchor) return true;
        }
        return false;
      case Combinator::NextSibling:
        return previous_element(e) == anchor;
      case Combinator::SubsequentSibling:
        return e->parent == anchor->parent && e->index_within_parent > anchor->index_within_parent;
    }
    return false;
  }

  // Whether `e` matches compounds [0, idx] of the relative selector, with the element of
  // compound 0 placed from `anchor` as the selector's leading combinator says.
  bool anchored(const Relative& r, size_t idx, const GumboNode* e, const GumboNode* anchor) {
    // Goes from the last compound back to compound 0 and then checks the lead. For ".a:has(> b c)"
    // a candidate c is matched first, then a b above it, and that b must be a child of the anchor.
    RelativeKey key{&r, idx, e, anchor};
    if (auto it = relative_memo_.find(key); it != relative_memo_.end()) return it->second;
    const Complex& c = r.complex;
    bool result = false;
    if (match_compound(c.compounds[idx], e)) {
      if (idx == 0) {
        result = related(r.lead, anchor, e);
      } else {
        switch (c.combinators[idx - 1]) {
          case Combinator::Child: {
            const GumboNode* p = parent_element(e);
            // The anchor cannot stand for a compound of the argument, so this walk and the ones
            // below stop there. In "div:has(p a)" a p that encloses the div does not count.
            result = p != nullptr && p != anchor && anchored(r, idx - 1, p, anchor);
            break;
          }
          case Combinator::Descendant:
            for (const GumboNode* p = parent_element(e); p != nullptr && p != anchor && !result;
                 p = parent_element(p)) {
              result = anchored(r, idx - 1, p, anchor);
            }
            break;
          case Combinator::NextSibling: {
            const GumboNode* prev = previous_element(e);
            result = prev != nullptr && prev != anchor && anchored(r, idx - 1, prev, anchor);
            break;
          }
          case Combinator::SubsequentSibling:
            for (const GumboNode* prev = previous_element(e);
                 prev != nullptr && prev != anchor && !result; prev = previous_element(prev)) {
              result = anchored(r, idx - 1, prev, anchor);
            }
            break;
        }
      }
    }
    relative_memo_.emplace(key, result);
    return result;
  }

  bool has(const Relative& r, const GumboNode* anchor) {
    const Complex& c = r.complex;
    // With a single compound the inner match does not depend on the anchor, so the answers can be
    // shared between anchors. Longer arguments test their candidates one by one with anchored().
    if (c.compounds.size() == 1) {
      const Compound& only = c.compounds[0];
      switch (r.lead) {
        case Combinator::Child:
          return std::ranges::any_of(child_elements(anchor),
                                     [&](const GumboNode* k) { return match_compound(only, k); });
        case Combinator::Descendant:
          return subtree_contains(only, anchor);
        case Combinator::NextSibling: {
          // An element without a parent has no siblings to look at, so the parent is checked
          // before next_element reads its children.
          const GumboNode* next = anchor->parent != nullptr ? next_element(anchor) : nullptr;
          return next != nullptr && match_compound(only, next);
        }
        case Combinator::SubsequentSibling:
          return anchor->parent != nullptr && later_sibling_matches(only, anchor);
      }
    }
    // Candidates for the last compound: the anchor's descendants, or its later siblings and
    // theirs.
    std::vector<const GumboNode*> roots;
    if (r.lead == Combinator::Child || r.lead == Combinator::Descendant) {
      roots = child_elements(anchor);
    } else if (anchor->parent != nullptr) {
      for (const GumboNode* n = next_element(anchor); n != nullptr; n = next_element(n)) {
        roots.push_back(n);
      }
    }
    for (const GumboNode* root : roots) {
      for (const GumboNode* e : html::elements_in_order(root)) {
        if (anchored(r, c.compounds.size() - 1, e, anchor)) return true;
      }
    }
    return false;
  }

  // :lang().

  bool pragma_searched_ = false;
  std::optional<std::string> pragma_language_;

  static const GumboNode* document_of(const GumboNode* e) {
    while (e->parent != nullptr) e = e->parent;
    return e;
  }

  // The language a meta http-equiv="content-language" sets for the page (the last one
  // that names one language).
  const std::optional<std::string>& pragma_language(const GumboNode* e) {
    if (pragma_searched_) return pragma_language_;
    // Set before the search, so a page without such a meta element is scanned once and not again
    // for each element.
    pragma_searched_ = true;
    for (const GumboNode* m : html::elements_in_order(document_of(e))) {
      if (!forms::is_html(m, GUMBO_TAG_META)) continue;
      const char* equiv = html::attribute(m, "http-equiv");
      const char* content = html::attribute(m, "content");
      if (equiv == nullptr || content == nullptr || !iequals(equiv, "content-language")) continue;
      std::string_view v = content;
      // A list names no single language and is ignored. Otherwise the first word is taken, so " en
      // US" gives "en", and a later meta element replaces an earlier one.
      if (v.find(',') != std::string_view::npos) continue;
      size_t start = 0;
      while (start < v.size() && is_space(v[start])) ++start;
      size_t end = start;
      while (end < v.size() && !is_space(v[end])) ++end;
      if (end > start) pragma_language_ = std::string(v.substr(start, end - start));
    }
    return pragma_language_;
  }

  // The element's language: xml:lang or lang on it or the nearest ancestor with one.
  std::optional<std::string> language(const GumboNode* e) {
    // On one element xml:lang goes before lang. An empty value also ends the search: range_matches
    // rejects an empty tag, so lang="" cancels what an ancestor or the page sets.
    for (const GumboNode* n = e; n != nullptr && html::is_element(n); n = n->parent) {
      if (auto* a = find_attribute(n, "lang", {Namespace::Kind::Exact, GUMBO_ATTR_NAMESPACE_XML})) {
        return a->value;
      }
      if (auto* a = find_attribute(n, "lang", {Namespace::Kind::None})) return a->value;
    }
    return pragma_language(e);
  }

  // Splits at "-", so "en-US" gives "en" and "us". Even an empty text gives one entry, so element
  // 0 of the result can be read without a check.
  static std::vector<std::string> subtags(std::string_view s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
      size_t dash = s.find('-', start);
      out.push_back(to_lower(s.substr(start, dash - start)));
      if (dash == std::string_view::npos) return out;
      start = dash + 1;
    }
  }

  // Extended filtering of language tags: "*" stands for any subtag, and subtags of the
  // tag that the range does not name may come between those it does, up to a singleton.
  static bool range_matches(std::string_view range, std::string_view tag) {
    if (range.empty() || tag.empty()) return false;
    std::vector<std::string> r = subtags(range);
    std::vector<std::string> t = subtags(tag);
    // First subtags must agree, and the later ones are looked for in order. "de-DE" matches
    // "de-Latn-DE" by passing over "latn", but not "de-x-DE", where the single letter stops the
    // search. What is left of the tag is free, so "en" matches "en-US".
    if (r[0] != "*" && r[0] != t[0]) return false;
    size_t ri = 1;
    size_t ti = 1;
    while (ri < r.size()) {
      if (r[ri] == "*") {
        ++ri;
      } else if (ti >= t.size()) {
        return false;
      } else if (r[ri] == t[ti]) {
        ++ri;
        ++ti;
      } else if (t[ti].size() == 1) {
        return false;
      } else {
        ++ti;
      }
    }
    return true;
  }

  bool lang_matches(const std::vector<std::string>& ranges, const GumboNode* e) {
    std::optional<std::string> lang = language(e);
    // With no language known, no range matches, not even "*".
    if (!lang) return false;
    return std::ranges::any_of(ranges,
                               [&](const std::string& r) { return range_matches(r, *lang); });
  }

  // Form states.

  std::unique_ptr<forms::PageState> page_state_;
  // form_state() finds the document by climbing from this element, so match_simple sets it before
  // each call.
  const GumboNode* state_element_ = nullptr;

  const forms::PageState& form_state() {
    // Built when a form pseudo-class first needs it and kept from then on. It describes the page
    // of the first element asked about, so one Context must not be used across documents.
    if (!page_state_) page_state_ = std::make_unique<forms::PageState>(document_of(state_element_));
    return *page_state_;
  }

  static const GumboVector& sibling_vector(const GumboNode* e) { return html::children(e->parent); }

  const SiblingInfo& sibling_info(const GumboNode* e) {
    // Numbers all siblings at once, so a parent with many children is counted a single time. e
    // must have a parent, which match_simple checks beforehand.
    if (auto it = siblings_.find(e); it != siblings_.end()) return it->second;
    const GumboVector& kids = sibling_vector(e);
    std::vector<const GumboNode*> elems;
    for (unsigned i = 0; i < kids.length; ++i) {
      auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (html::is_element(k)) elems.push_back(k);
    }
    // Counts per type: key by tag and namespace, plus the name for unknown tags.
    std::unordered_map<std::string, int64_t> seen;
    // The namespace keeps an HTML and an SVG element of the same tag apart. Unknown tags share one
    // number in gumbo, so their names are needed to tell the types apart.
    auto type_key = [](const GumboNode* k) {
      const GumboElement& x = k->v.element;
      std::string key =
          fmt::format("{}:{}", static_cast<int>(x.tag), static_cast<int>(x.tag_namespace));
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
    // The total per type is not known during the first pass, so positions from the end are counted
    // in a second one running backwards.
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
    // The address of the list's first selector and the parent identify the group. The list is not
    // empty here, because the caller uses the plain index in that case.
    Key key{of.data(), 0, e->parent};
    auto it = filtered_.find(key);
    if (it == filtered_.end()) {
      FilteredSiblings group;
      const GumboVector& kids = sibling_vector(e);
      for (unsigned i = 0; i < kids.length; ++i) {
        auto* k = static_cast<const GumboNode*>(kids.data[i]);
        // The nested match can add other groups to filtered_, so this one is built on its own and
        // inserted afterwards.
        if (html::is_element(k) && match_list(of, k)) group.position.emplace(k, ++group.count);
      }
      it = filtered_.emplace(key, std::move(group)).first;
    }
    // at() finds e, since it passed the test at the top and was counted with its siblings. If
    // three match and e is the last, mine is 3 and its position from the end is 3 - 3 + 1 = 1.
    int64_t mine = it->second.position.at(e);
    return from_end ? it->second.count - mine + 1 : mine;
  }

  // Tests compound idx on e and then follows the combinator to its left. Child and NextSibling
  // have one candidate; the other two have a whole chain, which any_before searches.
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

  static bool attr_value_matches(const Simple& s, std::string_view v, bool ignore_case) {
    auto eq = [&](std::string_view a, std::string_view b) {
      return ignore_case ? iequals(a, b) : a == b;
    };
    std::string_view want = s.value;
    switch (s.op) {
      case AttrOp::Exists:
        return true;
      case AttrOp::Equals:
        return eq(v, want);
      case AttrOp::Includes: {
        // The value is compared with single words, so one that is empty or contains white space
        // can match nothing.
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
        // "en" matches "en" and "en-US" but not "english", because the character after the common
        // part has to be "-".
        return eq(v, want) || (v.size() > want.size() && v[want.size()] == '-' &&
                               eq(v.substr(0, want.size()), want));
      case AttrOp::Prefix:
        // An empty value matches nothing here, nor with the suffix and substring operators,
        // although every text begins with it.
        return !want.empty() && v.size() >= want.size() && eq(v.substr(0, want.size()), want);
      case AttrOp::Suffix:
        return !want.empty() && v.size() >= want.size() &&
               eq(v.substr(v.size() - want.size()), want);
      case AttrOp::Regex:
        // The pattern may match in any part of the value. ignore_case has no effect here; case is
        // up to the pattern.
        return s.regex && RE2::PartialMatch(re2::StringPiece(v.data(), v.size()), *s.regex);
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

  // The first attribute of that name in a namespace `ns` accepts.
  static const GumboAttribute* find_attribute(const GumboNode* e, std::string_view lower_name,
                                              const Namespace& ns) {
    // Names are compared ignoring case, because gumbo keeps mixed case in SVG names such as
    // viewBox while the selector's name is lower case.
    const GumboVector& attrs = e->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
      if (!iequals(a->name, lower_name)) continue;
      bool in_ns =
          ns.kind == Namespace::Kind::Any ||
          (ns.kind == Namespace::Kind::None && a->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE) ||
          (ns.kind == Namespace::Kind::Exact && a->attr_namespace == ns.value);
      if (in_ns) return a;
    }
    return nullptr;
  }

  static bool element_in(const Namespace& ns, const GumboNode* e) {
    switch (ns.kind) {
      case Namespace::Kind::Any:
        return true;
      case Namespace::Kind::None:
        return false;  // every element of a page has one
      case Namespace::Kind::Exact:
        return e->v.element.tag_namespace == ns.value;
    }
    return false;
  }

  // Kinds that need no sibling count are settled in the first switch. The others leave it through
  // the default branch and go on to the parent check and the counting.
  bool match_simple(const Simple& s, const GumboNode* e) {
    using K = Simple::Kind;
    switch (s.kind) {
      case K::Universal:
        return element_in(s.ns, e);
      case K::Type:
        if (!element_in(s.ns, e)) return false;
        if (s.tag != GUMBO_TAG_UNKNOWN) return e->v.element.tag == s.tag;
        return e->v.element.tag == GUMBO_TAG_UNKNOWN && iequals(html::tag_name(e), s.name);
      case K::Id: {
        const char* id = html::attribute(e, "id");
        // Ids, and class names below, are compared with their case, unlike tag and attribute
        // names.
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
        const GumboAttribute* a = find_attribute(e, s.name, s.ns);
        if (a == nullptr) return false;
        // A flag in the selector decides first, and without one the attribute's name does. So
        // [type=TEXT] finds type="text" on an HTML input, but [id=A] does not find id="a".
        bool ignore_case =
            s.value_case == AttrCase::Insensitive ||
            (s.value_case == AttrCase::ByName &&
             e->v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
             a->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && forms::value_ignores_case(s.name));
        return attr_value_matches(s, a->value, ignore_case);
      }
      case K::Has:
        return std::ranges::any_of(s.relative, [&](const Relative& r) { return has(r, e); });
      case K::AnyLink:
        return (forms::is_html(e, GUMBO_TAG_A) || forms::is_html(e, GUMBO_TAG_AREA)) &&
               html::attribute(e, "href") != nullptr;
      case K::Lang:
        return lang_matches(s.ranges, e);
      case K::Enabled:
        return forms::can_be_disabled(e) && !forms::is_disabled(e);
      case K::Disabled:
        return forms::can_be_disabled(e) && forms::is_disabled(e);
      case K::Checked:
        state_element_ = e;
        return form_state().checked(e);
      case K::Indeterminate:
        state_element_ = e;
        return form_state().indeterminate(e);
      case K::Default:
        state_element_ = e;
        return form_state().is_default(e);
      case K::Required:
        return forms::takes_required(e) && html::attribute(e, "required") != nullptr;
      case K::Optional:
        return forms::takes_required(e) && html::attribute(e, "required") == nullptr;
      case K::ReadWrite:
        return forms::is_read_write(e);
      case K::ReadOnly:
        return !forms::is_read_write(e);
      case K::PlaceholderShown:
        return forms::shows_placeholder(e);
      case K::Never:
        return false;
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
      case K::Contains:
      case K::ContainsOwn: {
        // Only ASCII letters are folded on both sides. An empty search text is found in every
        // string, so :contains() with no text matches each element.
        std::string t = to_lower(s.kind == K::Contains ? html::text_content(e) : html::own_text(e));
        return t.find(s.value) != std::string::npos;
      }
      case K::MatchesText:
      case K::MatchesOwn: {
        std::string t = s.kind == K::MatchesText ? html::text_content(e) : html::own_text(e);
        return s.regex && RE2::PartialMatch(t, *s.regex);
      }
      case K::Not:
        return !match_list(s.list, e);
      case K::Is:
        return match_list(s.list, e);
      default:
        break;
    }
    // An element without a parent has no siblings to be counted among and so matches none of the
    // position kinds.
    if (e->parent == nullptr) return false;
    // The reference stays valid while filtered_position adds entries for other elements, since
    // inserting into an unordered_map does not move the stored values.
    const SiblingInfo& info = sibling_info(e);
    switch (s.kind) {
      case K::IndexLess:
        // jsoup's indexes start at 0 and the stored one at 1, hence the subtraction: :lt(2) takes
        // the first two elements.
        return info.index - 1 < s.index;
      case K::IndexGreater:
        return info.index - 1 > s.index;
      case K::IndexEquals:
        return info.index - 1 == s.index;
      case K::FirstChild:
        return info.index == 1;
      case K::LastChild:
        return info.from_end == 1;
      case K::OnlyChild:
        return info.index == 1 && info.from_end == 1;
      case K::FirstOfType:
        return info.type_index == 1;
      case K::LastOfType:
        return info.type_from_end == 1;
      case K::OnlyOfType:
        return info.type_index == 1 && info.type_from_end == 1;
      case K::NthChild:
      case K::NthLastChild: {
        bool from_end = s.kind == K::NthLastChild;
        int64_t position = s.list.empty() ? (from_end ? info.from_end : info.index)
                                          : filtered_position(e, s.list, from_end);
        // Position 0 means that e is not in the "of" list. It has to be excluded before the
        // formula is applied, because "n" would accept 0.
        return position > 0 && s.nth.matches(position);
      }
      case K::NthOfType:
        return s.nth.matches(info.type_index);
      case K::NthLastOfType:
        return s.nth.matches(info.type_from_end);
      default:
        return false;
    }
  }
};

}  // namespace

// Accepts :contains(), :eq() and jsoup's other additions, at the price of a different meaning for
// "~=" and ":matches()". On failure the parser's message is returned and no Selector.
std::expected<Selector, std::string> Selector::parse_jsoup(std::string_view text) {
  Parser parser(text, true);
  auto list = parser.run();
  if (!list) return std::unexpected(list.error());
  Selector selector;
  selector.list_ = std::move(*list);
  return selector;
}

// Standard CSS only: the jsoup additions are reported as unsupported pseudo-classes.
std::expected<Selector, std::string> Selector::parse(std::string_view text) {
  Parser parser(text);
  auto list = parser.run();
  if (!list) return std::unexpected(list.error());
  Selector selector;
  selector.list_ = std::move(*list);
  return selector;
}

// Null and nodes that are not elements give false. Each call makes a new Context, so nothing is
// remembered between calls, and testing many elements is cheaper through select().
bool Selector::matches(const GumboNode* element) const {
  if (element == nullptr || !html::is_element(element)) return false;
  Context context;
  return context.match_list(list_, element);
}

std::vector<const GumboNode*> Selector::select(const GumboNode* scope) const {
  std::vector<const GumboNode*> out;
  // One Context serves the whole walk, so its memos are shared by all candidates. Matching climbs
  // past scope up to the root: "div p" finds a p inside scope even when the div lies above it.
  Context context;
  for (const GumboNode* e : html::elements_in_order(scope)) {
    if (context.match_list(list_, e)) out.push_back(e);
  }
  return out;
}

}  // namespace quire::book_source::css
