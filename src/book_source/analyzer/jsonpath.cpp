/*
 * Parses a JSONPath expression into a query and evaluates that query over a JSON value. The
 * recursive-descent parser reads segments, bracketed selectors and filter expressions in one
 * left-to-right pass, and stops at the first error, which it reports with its position. A filter
 * is an expression tree whose operands may hold queries of their own, so parser and evaluator both
 * go from query to filter and back. The evaluator starts from a single node and replaces the list
 * of current nodes segment by segment. Results are pointers into the searched value, not copies,
 * so that value must outlive them unchanged.
 */
#include "book_source/analyzer/jsonpath.h"

#include <fmt/format.h>

#include <charconv>

#include "text/utf8.h"

namespace quire::book_source::jsonpath {

enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge };

// One side of a comparison. Only the member chosen by `is_query` is meaningful: a query is run
// again for each value tested, while a literal is compared in place.
struct Operand {
  bool is_query = false;
  Json literal;
  Query query;
};

// A node of a filter tree, where `kind` decides which of the other fields are filled. Or and And
// nodes hold at least two children, because the parser passes a lone operand up without wrapping
// it.
struct Expr {
  enum class Kind { Or, And, Not, Compare, Exists };
  Kind kind = Kind::Exists;
  std::vector<Expr> children;  // Or, And: the operands; Not: one
  CompareOp op = CompareOp::Eq;
  Operand lhs, rhs;  // Compare
  Query query;       // Exists
};

namespace {

// Bounds the recursion of the parser, and with it the depth of the trees that evaluation recurses
// through. Parentheses, "!", a filter and a query used as an operand each add one level, so a
// filter inside a filter's query costs two.
constexpr int kMaxNesting = 64;

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Characters that end a dot-name.
bool ends_name(char c) {
  // White space and the operators end a name, so in `@.price<10` the name is "price". A hyphen, a
  // digit or a byte of a non-ASCII character does not, so `$.a-b` reads the single member "a-b".
  switch (c) {
    case '.':
    case '[':
    case ']':
    case '(':
    case ')':
    case ',':
    case '\'':
    case '"':
    case '=':
    case '!':
    case '<':
    case '>':
    case '&':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return is_ws(c);
  }
}

// The parse methods return false once an error is recorded, and callers pass that straight up
// without trying another reading. On success each leaves `pos_` just after what it consumed.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Query, std::string> run() {
    Query q;
    skip_ws();
    if (peek() != '$') {
      fail(fmt::format("expected \"$\", found {}", found()));
      return std::unexpected(error_);
    }
    // Parsing a query stops quietly at the first character that starts no segment, so the check
    // for leftover text below is what rejects `$.a b`.
    if (!parse_query(q, 0)) return std::unexpected(error_);
    skip_ws();
    if (pos_ < s_.size()) {
      fail(fmt::format("unexpected {}", found()));
      return std::unexpected(error_);
    }
    return q;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;

  bool at_end() const { return pos_ >= s_.size(); }
  // Gives a NUL past the end, which matches none of the characters the grammar looks for, so
  // callers can look one or two characters ahead without checking bounds.
  char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  void skip_ws() {
    while (!at_end() && is_ws(s_[pos_])) ++pos_;
  }
  std::string found() const {
    if (at_end()) return "end of path";
    // The whole character, not just its first byte.
    size_t next = pos_;
    text::decode_utf8_step(s_, next);
    return fmt::format("\"{}\"", s_.substr(pos_, next - pos_));
  }
  // Returns false so that a caller can report and leave in one statement. The first message is
  // kept, since it is nearest to the cause. The position is a byte offset from zero, read from
  // `pos_` at the time of the call, which is why number parsing moves back to the number's start
  // before failing.
  bool fail(std::string what) {
    if (error_.empty()) {
      error_ = fmt::format("Invalid JSONPath \"{}\": {} at position {}", s_, what, pos_);
    }
    return false;
  }

  // "$" or "@" followed by segments.
  bool parse_query(Query& q, int depth) {
    // The caller has already seen the "$" or "@", which is skipped here unchecked. Segments must
    // follow one another without white space: a space ends the query, as in `@.a == 1`, where the
    // comparison is left for the filter parser.
    if (depth > kMaxNesting) return fail("path nested too deeply");
    q.relative = peek() == '@';
    ++pos_;
    while (!at_end()) {
      char c = peek();
      if (c == '.' && peek(1) == '.') {
        pos_ += 2;
        Segment seg;
        seg.descendant = true;
        if (peek() == '[') {
          if (!parse_brackets(seg, depth)) return false;
        } else if (!parse_dot_member(seg)) {
          return false;
        }
        q.segments.push_back(std::move(seg));
      } else if (c == '.') {
        ++pos_;
        Segment seg;
        if (!parse_dot_member(seg)) return false;
        q.segments.push_back(std::move(seg));
      } else if (c == '[') {
        Segment seg;
        if (!parse_brackets(seg, depth)) return false;
        q.segments.push_back(std::move(seg));
      } else {
        break;
      }
    }
    return true;
  }

  // Reads what follows "." or "..": a star or a non-empty name. Digits make a name too, so `$.0`
  // looks up the object member "0" and does not index an array.
  bool parse_dot_member(Segment& seg) {
    PathSelector sel;
    if (peek() == '*') {
      ++pos_;
      sel.kind = PathSelector::Kind::Wildcard;
    } else {
      size_t start = pos_;
      while (!at_end() && !ends_name(s_[pos_])) ++pos_;
      if (pos_ == start) return fail(fmt::format("expected a member name, found {}", found()));
      sel.kind = PathSelector::Kind::Name;
      sel.name = std::string(s_.substr(start, pos_ - start));
    }
    seg.selectors.push_back(std::move(sel));
    return true;
  }

  // Expects `pos_` on the opening quote and appends to `out`. The other kind of quote needs no
  // escape inside the string.
  bool parse_string(std::string& out) {
    char quote = s_[pos_++];
    while (true) {
      if (at_end()) return fail("unterminated string");
      char c = s_[pos_++];
      if (c == quote) return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_end()) return fail("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          // Takes exactly four hex digits. `from_chars` may stop early, so the end pointer is
          // compared as well: "12G4" stops after two digits and is refused.
          auto hex4 = [&](uint32_t& v) {
            if (pos_ + 4 > s_.size()) return false;
            auto r = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, v, 16);
            if (r.ptr != s_.data() + pos_ + 4) return false;
            pos_ += 4;
            return true;
          };
          uint32_t cp = 0;
          if (!hex4(cp)) return fail("invalid \\u escape");
          if (cp >= 0xD800 && cp <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            pos_ += 2;
            uint32_t low = 0;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail("invalid surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          text::append_utf8(out, cp);
          break;
        }
        default:
          out.push_back(e);  // \' \" \\ \/ and any other character as itself
      }
    }
  }

  bool parse_int(int64_t& out) {
    size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (!is_digit(peek())) {
      pos_ = start;
      return fail(fmt::format("expected an integer, found {}", found()));
    }
    while (is_digit(peek())) ++pos_;
    auto r = std::from_chars(s_.data() + start, s_.data() + pos_, out);
    if (r.ec != std::errc()) {
      pos_ = start;
      return fail("integer out of range");
    }
    return true;
  }

  // Reads a comma-separated union, adding the selectors to the segment in written order, which is
  // also the order of their matches. Each comma must be followed by another selector, so both `[]`
  // and `[1,]` fail.
  bool parse_brackets(Segment& seg, int depth) {
    ++pos_;  // [
    while (true) {
      skip_ws();
      PathSelector sel;
      char c = peek();
      if (c == '\'' || c == '"') {
        sel.kind = PathSelector::Kind::Name;
        if (!parse_string(sel.name)) return false;
      } else if (c == '*') {
        ++pos_;
        sel.kind = PathSelector::Kind::Wildcard;
      } else if (c == '?') {
        ++pos_;
        skip_ws();
        auto expr = std::make_shared<Expr>();
        if (!parse_or(*expr, depth + 1)) return false;
        sel.kind = PathSelector::Kind::Filter;
        sel.filter = std::move(expr);
      } else if (c == '-' || is_digit(c) || c == ':') {
        if (!parse_index_or_slice(sel)) return false;
      } else {
        return fail(fmt::format("expected a selector, found {}", found()));
      }
      seg.selectors.push_back(std::move(sel));
      skip_ws();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      return fail(fmt::format("expected \",\" or \"]\", found {}", found()));
    }
  }

  // Tells an index from a slice by whether a colon follows the optional first number. `first` is
  // empty only when the text begins with a colon, and then the slice branch is taken, so the
  // dereference for an index always has a value. Parts left out, as in `[:3]`, stay unset for
  // evaluation to fill in, and an omitted step keeps the selector's default.
  bool parse_index_or_slice(PathSelector& sel) {
    std::optional<int64_t> first;
    if (peek() != ':') {
      int64_t v = 0;
      if (!parse_int(v)) return false;
      first = v;
    }
    skip_ws();
    if (peek() != ':') {
      sel.kind = PathSelector::Kind::Index;
      sel.index = *first;
      return true;
    }
    sel.kind = PathSelector::Kind::Slice;
    sel.start = first;
    ++pos_;
    skip_ws();
    if (peek() == '-' || is_digit(peek())) {
      int64_t v = 0;
      if (!parse_int(v)) return false;
      sel.end = v;
      skip_ws();
    }
    if (peek() == ':') {
      ++pos_;
      skip_ws();
      if (peek() == '-' || is_digit(peek())) {
        if (!parse_int(sel.step)) return false;
      }
    }
    return true;
  }

  // The two levels of `parse_or` and `parse_and` make "&&" bind tighter than "||": `a || b && c`
  // becomes Or(a, And(b, c)). A single operand is moved into `out` as it is.
  bool parse_or(Expr& out, int depth) {
    if (depth > kMaxNesting) return fail("filter nested too deeply");
    Expr first;
    if (!parse_and(first, depth)) return false;
    skip_ws();
    if (!(peek() == '|' && peek(1) == '|')) {
      out = std::move(first);
      return true;
    }
    out.kind = Expr::Kind::Or;
    out.children.push_back(std::move(first));
    while (peek() == '|' && peek(1) == '|') {
      pos_ += 2;
      skip_ws();
      Expr next;
      if (!parse_and(next, depth)) return false;
      out.children.push_back(std::move(next));
      skip_ws();
    }
    return true;
  }

  bool parse_and(Expr& out, int depth) {
    Expr first;
    if (!parse_unary(first, depth)) return false;
    skip_ws();
    if (!(peek() == '&' && peek(1) == '&')) {
      out = std::move(first);
      return true;
    }
    out.kind = Expr::Kind::And;
    out.children.push_back(std::move(first));
    while (peek() == '&' && peek(1) == '&') {
      pos_ += 2;
      skip_ws();
      Expr next;
      if (!parse_unary(next, depth)) return false;
      out.children.push_back(std::move(next));
      skip_ws();
    }
    return true;
  }

  bool parse_unary(Expr& out, int depth) {
    if (depth > kMaxNesting) return fail("filter nested too deeply");
    skip_ws();
    // "!" applies to the whole test after it, comparison included, so `!@.a == 1` means not (`@.a
    // == 1`).
    if (peek() == '!' && peek(1) != '=') {
      ++pos_;
      out.kind = Expr::Kind::Not;
      out.children.emplace_back();
      return parse_unary(out.children.back(), depth + 1);
    }
    if (peek() == '(') {
      ++pos_;
      skip_ws();
      // Parentheses group tests, not values: the method returns after the closing one without
      // looking for a comparison operator.
      if (!parse_or(out, depth + 1)) return false;
      skip_ws();
      if (peek() != ')') return fail(fmt::format("expected \")\", found {}", found()));
      ++pos_;
      return true;
    }
    Operand lhs;
    if (!parse_operand(lhs, depth)) return false;
    skip_ws();
    std::optional<CompareOp> op;
    char c = peek();
    char d = peek(1);
    // The two-character operators are tried first, otherwise "<=" would be read as "<" with a
    // stray "=" after it.
    if (c == '=' && d == '=')
      op = CompareOp::Eq;
    else if (c == '!' && d == '=')
      op = CompareOp::Ne;
    else if (c == '<' && d == '=')
      op = CompareOp::Le;
    else if (c == '>' && d == '=')
      op = CompareOp::Ge;
    else if (c == '<')
      op = CompareOp::Lt;
    else if (c == '>')
      op = CompareOp::Gt;
    if (!op) {
      // Without an operator the operand is an existence test, which only a query can be, so
      // `[?true]` is refused.
      if (!lhs.is_query) return fail("a literal alone is not a test");
      out.kind = Expr::Kind::Exists;
      out.query = std::move(lhs.query);
      return true;
    }
    pos_ += (*op == CompareOp::Lt || *op == CompareOp::Gt) ? 1 : 2;
    skip_ws();
    Operand rhs;
    if (!parse_operand(rhs, depth)) return false;
    out.kind = Expr::Kind::Compare;
    out.op = *op;
    out.lhs = std::move(lhs);
    out.rhs = std::move(rhs);
    return true;
  }

  bool parse_operand(Operand& out, int depth) {
    char c = peek();
    if (c == '@' || c == '$') {
      out.is_query = true;
      return parse_query(out.query, depth + 1);
    }
    if (c == '\'' || c == '"') {
      std::string s;
      if (!parse_string(s)) return false;
      out.literal = std::move(s);
      return true;
    }
    if (c == '-' || is_digit(c)) {
      size_t start = pos_;
      if (peek() == '-') ++pos_;
      while (is_digit(peek())) ++pos_;
      bool fractional = false;
      if (peek() == '.' && is_digit(peek(1))) {
        fractional = true;
        ++pos_;
        while (is_digit(peek())) ++pos_;
      }
      if (peek() == 'e' || peek() == 'E') {
        fractional = true;
        ++pos_;
        if (peek() == '+' || peek() == '-') ++pos_;
        while (is_digit(peek())) ++pos_;
      }
      std::string_view text = s_.substr(start, pos_ - start);
      // Whole numbers stay integers, so large ids keep every digit. One beyond the 64-bit range,
      // such as 9223372036854775808, falls through and is read as a double.
      if (!fractional) {
        int64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
          out.literal = v;
          return true;
        }
      }
      double d = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), d);
      // Catches text that the scan above accepted but that is no complete number: a lone "-", or
      // "1e" with no exponent digits, where `from_chars` stops before the "e". A value too large
      // for a double fails here too.
      if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
        pos_ = start;
        return fail("invalid number");
      }
      out.literal = d;
      return true;
    }
    // The word must end where a name would, so `trueish` is not taken for `true` with text after
    // it.
    for (const auto& [word, value] :
         {std::pair<std::string_view, Json>{"true", true}, {"false", false}, {"null", nullptr}}) {
      if (s_.substr(pos_, word.size()) == word &&
          (pos_ + word.size() >= s_.size() || ends_name(s_[pos_ + word.size()]))) {
        pos_ += word.size();
        out.literal = value;
        return true;
      }
    }
    return fail(fmt::format("expected a path or a value, found {}", found()));
  }
};

// Evaluation.

// Unions and repeated descents multiply the matches segment by segment; past this many
// the evaluation fails instead of exhausting memory.
constexpr size_t kMaxMatches = size_t{1} << 22;

// Evaluates one search. `too_many` is shared by the outer query and the queries inside filters,
// which return an empty list on overflow. That emptiness could pass for a real answer, so the flag
// must be checked before a result is used.
struct Evaluator {
  const Json& root;
  mutable bool too_many = false;

  // Starts from the tested value for "@" and from the root for "$", so a filter can compare with
  // values elsewhere in the document. Matches are not deduplicated: `$['a','a']` gives the same
  // node twice. A query without segments gives its starting node.
  std::vector<const Json*> run(const Query& q, const Json& current) const {
    std::vector<const Json*> nodes{q.relative ? &current : &root};
    for (const Segment& seg : q.segments) {
      std::vector<const Json*> next;
      for (const Json* node : nodes) {
        if (seg.descendant) {
          // The starting node is itself among those searched, so `$..a` also finds a member "a" of
          // the root.
          for (const Json* d : preorder(*node)) apply(seg, *d, next);
        } else {
          apply(seg, *node, next);
        }
        if (too_many || next.size() > kMaxMatches) {
          too_many = true;
          return {};
        }
      }
      nodes = std::move(next);
      if (nodes.empty()) break;
    }
    return nodes;
  }

  // The node and everything below it, parents before children, in document order.
  static std::vector<const Json*> preorder(const Json& top) {
    std::vector<const Json*> out;
    // An explicit stack keeps deeply nested values from exhausting the call stack. Children are
    // pushed in reverse so that the first is popped first: [[1],2] gives the outer array, [1], 1,
    // 2.
    std::vector<const Json*> stack{&top};
    while (!stack.empty()) {
      const Json* n = stack.back();
      stack.pop_back();
      out.push_back(n);
      if (n->is_array()) {
        for (auto it = n->rbegin(); it != n->rend(); ++it) stack.push_back(&*it);
      } else if (n->is_object()) {
        const auto& obj = n->get_ref<const Json::object_t&>();
        for (auto it = obj.rbegin(); it != obj.rend(); ++it) stack.push_back(&it->second);
      }
    }
    return out;
  }

  void apply(const Segment& seg, const Json& node, std::vector<const Json*>& out) const {
    for (const PathSelector& sel : seg.selectors) select(sel, node, out);
  }

  // A selector that does not fit the node's type matches nothing and is no error: a name on an
  // array, or an index on an object.
  void select(const PathSelector& sel, const Json& node, std::vector<const Json*>& out) const {
    using K = PathSelector::Kind;
    switch (sel.kind) {
      case K::Name:
        if (node.is_object()) {
          auto it = node.find(sel.name);
          if (it != node.end()) out.push_back(&*it);
        }
        return;
      case K::Wildcard:
        if (node.is_array() || node.is_object()) {
          for (const Json& child : node) out.push_back(&child);
        }
        return;
      case K::Index:
        if (node.is_array()) {
          int64_t n = static_cast<int64_t>(node.size());
          // Negative indexes count from the end: with three elements -1 becomes 2, while -4
          // becomes -1 and matches nothing.
          int64_t i = sel.index < 0 ? sel.index + n : sel.index;
          if (i >= 0 && i < n) out.push_back(&node[static_cast<size_t>(i)]);
        }
        return;
      case K::Slice:
        if (node.is_array()) slice(sel, node, out);
        return;
      case K::Filter:
        if (node.is_array() || node.is_object()) {
          for (const Json& child : node) {
            if (test(*sel.filter, child)) out.push_back(&child);
          }
        }
        return;
    }
  }

  // Bounds are made non-negative by adding the length, then clamped, so slices reaching outside
  // the array are shortened. With five elements `[1:4:2]` gives 1 and 3, and `[-2:]` gives 3 and
  // 4. A zero step selects nothing.
  static void slice(const PathSelector& sel, const Json& node, std::vector<const Json*>& out) {
    int64_t len = static_cast<int64_t>(node.size());
    int64_t step = sel.step;
    if (step == 0) return;
    auto norm = [&](int64_t i) { return i >= 0 ? i : len + i; };
    if (step > 0) {
      int64_t lower = std::clamp<int64_t>(norm(sel.start.value_or(0)), 0, len);
      int64_t upper = std::clamp<int64_t>(sel.end ? norm(*sel.end) : len, 0, len);
      // Stepping stops before it could pass `upper`, so a huge step cannot overflow.
      for (int64_t i = lower; i<upper; i = upper - i> step ? i + step : upper) {
        out.push_back(&node[static_cast<size_t>(i)]);
      }
    } else {
      // Going backwards, the start is inclusive and the end exclusive, so an omitted end is -1,
      // one before the first element, which lets index 0 be included. With five elements
      // `[3:0:-1]` gives 3, 2, 1. For an empty array both bounds are -1 and the loop does not run.
      int64_t upper = std::clamp<int64_t>(sel.start ? norm(*sel.start) : len - 1, -1, len - 1);
      int64_t lower = std::clamp<int64_t>(sel.end ? norm(*sel.end) : -1, -1, len - 1);
      for (int64_t i = upper; i > lower; i += step) out.push_back(&node[static_cast<size_t>(i)]);
    }
  }

  // A single value, or nothing when the query does not give exactly one.
  std::optional<const Json*> value_of(const Operand& o, const Json& current) const {
    if (!o.is_query) return &o.literal;
    auto nodes = run(o.query, current);
    if (nodes.size() != 1) return std::nullopt;
    return nodes[0];
  }

  static bool equal(const std::optional<const Json*>& a, const std::optional<const Json*>& b) {
    // Two missing values are equal, and a missing one differs from every present one, null
    // included. So `@.a == @.b` holds when neither member exists.
    if (!a || !b) return !a && !b;
    return **a == **b;
  }

  static bool less(const std::optional<const Json*>& a, const std::optional<const Json*>& b) {
    // Only two numbers or two strings have an order; strings compare byte by byte. Other pairs are
    // not less in either direction, so "<=" and ">=" between them hold only through equality.
    if (!a || !b) return false;
    const Json& x = **a;
    const Json& y = **b;
    if (x.is_number() && y.is_number()) return x < y;
    if (x.is_string() && y.is_string()) {
      return x.get_ref<const std::string&>() < y.get_ref<const std::string&>();
    }
    return false;
  }

  bool test(const Expr& e, const Json& current) const {
    switch (e.kind) {
      case Expr::Kind::Or:
        for (const Expr& c : e.children) {
          if (test(c, current)) return true;
        }
        return false;
      case Expr::Kind::And:
        for (const Expr& c : e.children) {
          if (!test(c, current)) return false;
        }
        return true;
      case Expr::Kind::Not:
        return !test(e.children[0], current);
      case Expr::Kind::Exists:
        // Asks whether the query matched, not what it matched: a member holding false or null
        // still exists.
        return !run(e.query, current).empty();
      case Expr::Kind::Compare: {
        auto a = value_of(e.lhs, current);
        auto b = value_of(e.rhs, current);
        switch (e.op) {
          case CompareOp::Eq:
            return equal(a, b);
          case CompareOp::Ne:
            return !equal(a, b);
          case CompareOp::Lt:
            return less(a, b);
          case CompareOp::Gt:
            return less(b, a);
          case CompareOp::Le:
            return less(a, b) || equal(a, b);
          case CompareOp::Ge:
            return less(b, a) || equal(a, b);
        }
        return false;
      }
    }
    return false;
  }
};

}  // namespace

std::expected<Path, std::string> Path::parse(std::string_view text) {
  Parser parser(text);
  auto q = parser.run();
  if (!q) return std::unexpected(q.error());
  Path path;
  path.query_ = std::move(*q);
  return path;
}

// The flag is checked before the list is returned, so a search that went over the limit is an
// error and not an empty result.
std::expected<std::vector<const Json*>, std::string> Path::find(const Json& root) const {
  Evaluator ev{root};
  auto found = ev.run(query_, root);
  if (ev.too_many) {
    return std::unexpected(fmt::format("the path matches more than {} values", kMaxMatches));
  }
  return found;
}

}  // namespace quire::book_source::jsonpath
