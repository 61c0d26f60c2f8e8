// Selector text to selector lists.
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

namespace {

// Depth 0 is the top-level list and each functional pseudo-class adds one, so lists at depth 32
// are read and depth 33 fails. The check sits in parse_list and bounds the recursion. The :has()
// reader calls parse_complex directly, which can add just one unchecked level because :has()
// cannot contain itself.
constexpr int kMaxNesting = 32;
// Limits one complex selector, not the list around it: the check runs before another compound is
// read, so 256 are accepted and the next one fails.
constexpr size_t kMaxCompounds = 256;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// Every byte of a multi-byte UTF-8 character counts as a name character, so copying a name byte by
// byte keeps the character whole. The cast is needed because plain char may be signed, and such
// bytes would then compare as negative.
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) {
  return is_name_start(c) || is_digit(c) || c == '-';
}

// ASCII only and independent of the locale. Bytes of non-ASCII characters pass through unchanged,
// so lowercasing never damages UTF-8.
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

// Recursive descent over one selector, used for a single run(). Lists are made of complex
// selectors, those of compounds, those of simples, and functional pseudo-classes lead back to
// lists. The bool methods return false after recording an error, and callers pass that straight
// up. The text is held as a view, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text, bool jsoup = false) : s_(text), jsoup_(jsoup) {}

  std::expected<std::vector<Complex>, std::string> run() {
    std::vector<Complex> list;
    // parse_list stops at the first character it cannot use and still succeeds, so leftovers have
    // to be checked here. For "a)" it returns with pos_ at 1, and the ")" is then reported as
    // unexpected.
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
  // Empty until the first failure.
  std::string error_;
  bool pseudo_element_ = false;  // the compound being read has one
  bool in_has_ = false;          // inside the argument of :has()
  bool jsoup_ = false;           // jsoup's additions are accepted

  // The raw text up to the ")" that closes the argument (nested parentheses kept).
  std::string raw_argument() {
    // Leaves pos_ on the closing ")" for expect_close. For "a(b)c)" the inner pair moves depth to
    // 1 and back to 0, and the result is "a(b)c". Without a closing ")" the rest of the text is
    // returned and expect_close then fails.
    std::string out;
    int depth = 0;
    while (!at_end()) {
      char c = s_[pos_];
      if (c == '(') ++depth;
      if (c == ')') {
        if (depth == 0) break;
        --depth;
      }
      // The backslash and the character after it are both kept, so a regular expression receives
      // its escapes intact. The escaped character skips the depth count, so "\)" does not close
      // the argument.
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

  bool compile_regex(Simple& simple, const std::string& pattern) {
    RE2::Options opts;
    // RE2 would otherwise write bad patterns to the log. The error text reaches the caller through
    // fail() instead.
    opts.set_log_errors(false);
    auto re = std::make_shared<RE2>(pattern, opts);
    if (!re->ok()) return fail(fmt::format("bad regular expression: {}", re->error()));
    simple.regex = std::move(re);
    return true;
  }

  bool at_end() const { return pos_ >= s_.size(); }
  // Gives '\0' past the end, so lookahead needs no bounds check. A real NUL byte in the text looks
  // the same, which is why at_end() is tested where the difference matters.
  char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

  bool fail(std::string what) {
    // The first failure wins, being the closest to the cause. The position is the byte offset at
    // the time of the call, so callers that want to point at the start of a word restore pos_
    // before failing. The result is false so that callers can return it directly.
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

  // The result tells whether anything was skipped. parse_complex needs it to recognise a
  // descendant combinator, and parse_pseudo needs it before "of".
  bool skip_ws() {
    size_t start = pos_;
    while (!at_end() && is_space(s_[pos_])) ++pos_;
    return pos_ != start;
  }

  // A backslash before a line feed is no escape. A lone backslash at the end of the text is one,
  // and consume_escape turns it into U+FFFD.
  bool starts_escape(size_t at) const {
    return at < s_.size() && s_[at] == '\\' && (at + 1 >= s_.size() || s_[at + 1] != '\n');
  }

  bool starts_ident(size_t at) const {
    if (at >= s_.size()) return false;
    char c = s_[at];
    if (is_name_start(c) || starts_escape(at)) return true;
    // A leading "-" needs a name start, a second "-" or an escape after it: "-a" and "--x" are
    // identifiers, "-5" is not.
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
      // At most six digits are taken, so cp stays within 0xFFFFFF and cannot overflow. In "\31 23"
      // the digits 3 and 1 give U+0031, the space ends the escape, and "23" follows as ordinary
      // name characters, making "123".
      while (n < 6 && !at_end() && is_hex(s_[pos_])) {
        char c = s_[pos_++];
        cp = cp * 16 + static_cast<uint32_t>(is_digit(c) ? c - '0' : lower(c) - 'a' + 10);
        ++n;
      }
      // One whitespace character after the digits belongs to the escape and is dropped, with CR LF
      // counted as one. If it stayed, it would end the name.
      if (!at_end() && is_space(s_[pos_])) {
        if (s_[pos_] == '\r' && peek(1) == '\n') ++pos_;
        ++pos_;
      }
      append_utf8(out, cp);
      return;
    }
    // Copies a single byte. When the escaped character is multi-byte, its remaining bytes are
    // picked up by the caller's loop as ordinary characters.
    out.push_back(s_[pos_++]);
  }

  // Name characters (and escapes) from pos_.
  std::string consume_name() {
    // Does not check how the name begins, so digits are taken first too and the result may be
    // empty. Callers test starts_ident or is_name_char beforehand.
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
    // pos_ must be on the opening quote, which also decides which quote closes the string. The
    // text is appended to out, so callers pass an empty string.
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
        // A backslash before a line feed continues the string on the next line, and neither
        // character is stored.
        if (peek(1) == '\n') {
          pos_ += 2;
          continue;
        }
        // A backslash as the very last character is dropped. Passing it to consume_escape would
        // add U+FFFD.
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

  bool parse_list(std::vector<Complex>& list, int depth) {
    if (depth > kMaxNesting) return fail("selector nested too deeply");
    skip_ws();
    while (true) {
      // At least one selector is required, and another after each comma, so an empty text and "a,"
      // both fail in parse_compound. Any character other than a comma ends the list, and the
      // caller decides whether it may stand there.
      Complex complex;
      if (!parse_complex(complex, depth)) return false;
      list.push_back(std::move(complex));
      skip_ws();
      if (peek() != ',') return true;
      ++pos_;
      skip_ws();
    }
  }

  // Leaves one combinator fewer than compounds, with combinators[i] between compounds[i] and
  // compounds[i + 1]. "a > b c" gives a, b, c with Child and Descendant.
  bool parse_complex(Complex& complex, int depth) {
    Compound first;
    if (!parse_compound(first, depth)) return false;
    complex.compounds.push_back(std::move(first));
    while (true) {
      // Whitespace counts as a combinator only if no symbol, comma, ")" or end follows it, so it
      // is remembered until the next character is known.
      bool had_ws = skip_ws();
      char c = peek();
      if (at_end() || c == ',' || c == ')') return true;
      // Comes after the end test, so "a::before, b" passes while "a::before b" fails. The flag
      // still describes the compound read last.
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
        // Reached when parse_compound stopped at a character it does not know with no space before
        // it, as in "a%".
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

  // A namespace prefix and its "|" ahead ("svg|", "*|", "|"), if there is one; the prefix
  // is looked up in `element` or attribute namespaces.
  bool parse_namespace_prefix(std::optional<Namespace>& out, bool element) {
    // A name may turn out to be a plain element or attribute name, in which case pos_ goes back
    // and out stays unset. "|=" is never taken as a prefix separator, so "[lang|=en]" reads "lang"
    // as the attribute and leaves the operator alone.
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
      auto value = known_namespace(prefix, element);
      if (!value) {
        // Moves back so that the reported position is that of the prefix.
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
      // The comparison is case-sensitive and the prefix arrives as written, so "SVG|rect" is
      // undeclared.
      if (prefix == name) return value;
    }
    // A prefix known only to the other table still parses, with a namespace value made to match
    // none. An unknown prefix gives nullopt, which the caller turns into an error.
    for (auto [name, value] : element ? std::span(attributes) : std::span(elements)) {
      if (prefix == name) return Namespace::kNoSuchNamespace;
    }
    return std::nullopt;
  }

  bool parse_compound(Compound& compound, int depth) {
    // Reset for each compound, so the flag always concerns the latest one. Code that reads nested
    // selectors has to save and restore it.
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
      // Looked up from the lowercased name. Gumbo gives its unknown tag for names outside its
      // table, such as custom elements, so the name is kept beside it.
      type.tag = gumbo_tagn_enum(type.name.data(), static_cast<unsigned>(type.name.size()));
      if (ns) type.ns = *ns;
      compound.simples.push_back(std::move(type));
    } else if (ns) {
      // A prefix must be followed by a name or "*", so "svg|.a" is refused.
      return fail(fmt::format("expected an element name after \"|\", found {}", found()));
    }
    while (!at_end()) {
      char c = peek();
      // Only another ":" may follow a pseudo-element. In "::before.x" the loop ends at ".", and
      // parse_complex then reports that the pseudo-element must end the selector.
      if (pseudo_element_ && c != ':') break;
      Simple simple;
      if (c == '#') {
        ++pos_;
        // Looser than an identifier: "#1a" is accepted although ".1a" is not, because an id may
        // begin with a digit here.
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
    // Also catches a leading combinator or comma, as in "> a", since nothing was consumed before
    // it.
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
    // Without a prefix, an attribute selector is tied to no namespace, whereas an element selector
    // keeps the default of Simple.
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
      // The one operator that depends on the mode: "~=" tests a regular expression for jsoup and a
      // word in a list otherwise.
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
      // Brackets are counted so that a character class does not end the value: in
      // "[content~=[0-9]+]" the first "]" brings depth back to 0, the "+" is stored and the second
      // "]" ends the loop, leaving "[0-9]+".
      while (!at_end() && !(s_[pos_] == ']' && depth == 0)) {
        if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) simple.value.push_back(s_[pos_++]);
        if (s_[pos_] == '[') ++depth;
        if (s_[pos_] == ']') --depth;
        simple.value.push_back(s_[pos_++]);
      }
      while (!simple.value.empty() && is_space(simple.value.back())) simple.value.pop_back();
      // Unquoted jsoup values return here and never reach the case flag below, so "[name=foo i]"
      // has the value "foo i".
      if (simple.op == AttrOp::Regex)
        return compile_regex(simple, simple.value) && close_attribute();
      return close_attribute();
    } else if (!parse_ident(simple.value, "an attribute value")) {
      return false;
    }
    if (simple.op == AttrOp::Regex && !compile_regex(simple, simple.value)) return false;
    skip_ws();
    // A lone "i" or "s" before the bracket sets the case rule. The lookahead refuses longer words,
    // so "[a=b is]" fails in close_attribute.
    if ((peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S') &&
        !is_name_char(peek(1))) {
      simple.value_case = lower(peek()) == 'i' ? AttrCase::Insensitive : AttrCase::Sensitive;
      ++pos_;
      skip_ws();
    }
    return close_attribute();
  }

  bool parse_integer(int64_t& out) {
    if (!is_digit(peek())) return fail(fmt::format("expected a number, found {}", found()));
    int64_t v = 0;
    while (is_digit(peek())) {
      // Tested before multiplying: v is at most 2^40 here, so the next step stays near 1.1e13, far
      // below the int64_t limit.
      if (v > (INT64_C(1) << 40)) return fail("number too large");
      v = v * 10 + (s_[pos_++] - '0');
    }
    out = v;
    return true;
  }

  // an+b, "odd" or "even", up to ")" or " of ".
  bool parse_nth(AnPlusB& nth) {
    skip_ws();
    // "n" and "-" can also start an identifier, as in "n+2" or "-n+3", so they are left to the
    // numeric code below.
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
    // Stands in when no digits precede "n". "-n+3" therefore gives a = -1 and b = 3, "2n+1" gives
    // a = 2 and b = 1, and a plain "5" gives a = 0 and b = 5.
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
        // Gives back the whitespace when no sign follows. In "2n of .a" the caller requires that
        // space before it looks for "of".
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
    // The end of the text is not accepted in place of ")", unlike the "]" of an attribute
    // selector, so ":not(a" fails.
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
    bool vendor = name.starts_with("-webkit-") || name.starts_with("-moz-") ||
                  name.starts_with("-ms-") || name.starts_with("-o-");
    // Names with a vendor prefix are accepted without a look at the rest of the name; others must
    // be in the table.
    if (!vendor && std::find(std::begin(known), std::end(known), name) == std::end(known)) {
      return fail(fmt::format("unsupported pseudo-element \"::{}\"", name));
    }
    if (depth > 0) return fail("a pseudo-element is not allowed inside a pseudo-class");
    if (peek() == '(') return fail(fmt::format("unsupported pseudo-element \"::{}()\"", name));
    simple.kind = Simple::Kind::Never;
    // From here on the compound accepts only user-action pseudo-classes, and parse_complex accepts
    // no further compound.
    pseudo_element_ = true;
    return true;
  }

  // A selector list, with pseudo-elements refused, inside a functional pseudo-class.
  bool parse_argument_list(std::vector<Complex>& list, int depth) {
    // parse_compound clears the flag for each nested compound, so the outer value is kept aside
    // and put back.
    bool outer = pseudo_element_;
    bool ok = parse_list(list, depth + 1);
    pseudo_element_ = outer;
    return ok;
  }

  // The relative selectors of :has(): each may start with ">", "+" or "~".
  bool parse_relative_list(std::vector<Relative>& list, int depth) {
    // The flag holds at any depth below, so ":has(:not(:has(a)))" is refused as well. It is
    // cleared only on success, since a failure ends the whole parse.
    if (in_has_) return fail("\":has()\" is not allowed inside \":has()\"");
    bool outer = pseudo_element_;
    in_has_ = true;
    skip_ws();
    while (true) {
      // If no combinator is written, lead keeps the default of Relative. For "> a, + b" the two
      // entries lead with Child and NextSibling.
      Relative relative;
      char c = peek();
      if (c == '>' || c == '+' || c == '~') {
        relative.lead = c == '>'   ? Combinator::Child
                        : c == '+' ? Combinator::NextSibling
                                   : Combinator::SubsequentSibling;
        ++pos_;
        skip_ws();
      }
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
    // At least one range is required, so ":lang()" fails. Ranges are stored as written, without
    // lowercasing.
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

  bool parse_pseudo(Simple& simple, int depth) {
    ++pos_;  // :
    bool element = peek() == ':';
    if (element) ++pos_;
    std::string name;
    if (!parse_ident(name, element ? "a pseudo-element name" : "a pseudo-class name")) {
      return false;
    }
    // All names below are compared in lowercase, which is why jsoup's "containsOwn" appears as
    // "containsown".
    name = to_lower(name);
    if (element || name == "before" || name == "after" || name == "first-line" ||
        name == "first-letter") {
      return parse_pseudo_element(simple, depth, name);
    }
    using K = Simple::Kind;
    // The names allowed here map to Never in the table below, so "::before:hover" parses and still
    // matches nothing.
    if (pseudo_element_) {
      static const char* const actions[] = {"hover", "focus", "active", "focus-within",
                                            "focus-visible"};
      if (std::find(std::begin(actions), std::end(actions), name) == std::end(actions)) {
        return fail("only a user-action pseudo-class may follow a pseudo-element");
      }
    }
    // Without "(" only the plain table applies, so a bare ":not" is reported as unsupported.
    if (peek() != '(') {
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
    // Must come before the standard functions: "matches" takes a regular expression in jsoup mode,
    // while otherwise it falls through and is read like ":is()".
    if (jsoup_) {
      static const std::pair<const char*, K> indexes[] = {
          {"lt", K::IndexLess}, {"gt", K::IndexGreater}, {"eq", K::IndexEquals}};
      for (auto& [n, k] : indexes) {
        if (name != n) continue;
        simple.kind = k;
        skip_ws();
        // parse_integer reads digits only, so the sign is handled here: ":eq(-1)" stores -1.
        bool negative = peek() == '-';
        if (negative) ++pos_;
        if (!parse_integer(simple.index)) return false;
        if (negative) simple.index = -simple.index;
        skip_ws();
        return expect_close();
      }
      if (name == "contains" || name == "containsown") {
        simple.kind = name == "contains" ? K::Contains : K::ContainsOwn;
        std::string arg = raw_argument();
        std::string_view v = text::trim_white_space(arg);
        // Removes one matching pair of quotes. The length test keeps a lone quote from serving as
        // both ends. v points into arg, which must live until to_lower has copied the text.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
          v = v.substr(1, v.size() - 2);
        simple.value = to_lower(v);
        return expect_close();
      }
      if (name == "matches" || name == "matchesown") {
        simple.kind = name == "matches" ? K::MatchesText : K::MatchesOwn;
        // Not trimmed, unlike the text of ":contains()", so spaces next to the parentheses are
        // part of the pattern.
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
      // Only the two child forms take "of" and a selector list, and whitespace must come before
      // it. ":nth-child(odd of .a)" is read here, while ":nth-of-type(2 of a)" fails in
      // expect_close.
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
    if (name == "not" || name == "is" || name == "where" || name == "matches") {
      // "is", "where" and "matches" share one kind, so nothing later can tell which was written.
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

}  // namespace

// Makes the file-local helper available to other sources.
std::string detail::ascii_lower(std::string_view s) {
  return to_lower(s);
}

// Accepts jsoup's index, text and regular expression tests and its unquoted attribute values. An
// error comes back as the message of the first failure.
std::expected<Selector, std::string> Selector::parse_jsoup(std::string_view text) {
  Parser parser(text, true);
  auto list = parser.run();
  if (!list) return std::unexpected(list.error());
  Selector selector;
  selector.list_ = std::move(*list);
  return selector;
}

// Standard syntax only: ":eq()" and ":contains()" are reported as unsupported, and unquoted
// attribute values must be identifiers.
std::expected<Selector, std::string> Selector::parse(std::string_view text) {
  Parser parser(text);
  auto list = parser.run();
  if (!list) return std::unexpected(list.error());
  Selector selector;
  selector.list_ = std::move(*list);
  return selector;
}

}  // namespace quire::book_source::css
