/*
 * Rewrites let, const, arrow functions and template literals into older JavaScript forms and
 * leaves the rest of the script text as it stands. Lexer cuts the code into tokens that hold only
 * byte offsets; Rewriter walks them once, collects edits against those offsets, then sorts the
 * edits and splices them into a copy. Nothing is parsed into a tree, so the ends of arrow bodies
 * are found by counting brackets and looking at neighbouring tokens. The result is all or nothing:
 * when the lexer gives up, a tagged template turns up, edits overlap or the work grows too large,
 * the caller gets the input text back.
 */
#include "book_source/script/lower.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace quire::book_source::script {
namespace {

// A template without substitutions is one TplFull. Otherwise its pieces alternate with the tokens
// of the substitutions: `a${x}b${y}c` gives TplStart, Ident, TplMid, Ident, TplEnd.
enum class Tok { Ident, Punct, Num, Str, Regex, TplFull, TplStart, TplMid, TplEnd };

// A half-open byte range [begin, end) of the source. nl_before records a line break since the
// previous token, which lower_arrow needs to see where a missing semicolon ends a body.
struct Token {
  Tok kind;
  std::size_t begin, end;
  bool nl_before;
};

bool ident_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c == '\\' ||
         c >= 0x80;
}
bool ident_part(unsigned char c) {
  return ident_start(c) || (c >= '0' && c <= '9');
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Can be called once, since it moves the tokens out. An empty optional means the text could not
  // be cut up reliably and must not be rewritten.
  std::optional<std::vector<Token>> run() {
    bool nl = false;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '\n' || c == '\r') {
        nl = true;
        ++i_;
      } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
        ++i_;
      } else if (s_.substr(i_, 3) == "\xE2\x80\xA8" || s_.substr(i_, 3) == "\xE2\x80\xA9") {
        nl = true;
        i_ += 3;
      } else if (s_.substr(i_, 3) == "\xC2\xA0" || s_.substr(i_, 3) == "\xEF\xBB\xBF") {
        i_ += s_[i_] == '\xC2' ? 2 : 3;
      } else if (s_.substr(i_, 2) == "//") {
        while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
      } else if (s_.substr(i_, 2) == "/*") {
        auto e = s_.find("*/", i_ + 2);
        if (e == std::string_view::npos) return std::nullopt;
        // A block comment that spans lines counts as a line break, as it does for JavaScript's
        // automatic semicolons.
        if (s_.substr(i_, e - i_).find_first_of("\r\n") != std::string_view::npos) nl = true;
        i_ = e + 2;
      } else {
        if (!token(c, nl)) return std::nullopt;
        nl = false;
      }
    }
    // A brace or `${` still open at the end means the brackets cannot be trusted for finding arrow
    // bodies.
    if (!braces_.empty()) return std::nullopt;
    return std::move(out_);
  }

 private:
  void emit(Tok k, std::size_t b, bool nl) { out_.push_back({k, b, i_, nl}); }

  // Tells a regex from a division by the token before the slash: after a value it divides, after
  // an operator or a keyword such as `return` a regex begins. A wrong answer would make quotes or
  // brackets inside a regex look like code.
  bool regex_allowed() const {
    if (out_.empty()) return true;
    const Token& t = out_.back();
    std::string_view text = s_.substr(t.begin, t.end - t.begin);
    switch (t.kind) {
      case Tok::Num:
      case Tok::Str:
      case Tok::Regex:
      case Tok::TplFull:
      case Tok::TplEnd:
        return false;
      case Tok::TplStart:
      case Tok::TplMid:
        // A substitution has just opened, so an expression starts here.
        return true;
      case Tok::Ident: {
        static constexpr std::array<std::string_view, 14> kw{
            "return", "typeof", "instanceof", "in", "of",   "new",   "delete",
            "void",   "throw",  "case",       "do", "else", "yield", "await"};
        return std::find(kw.begin(), kw.end(), text) != kw.end();
      }
      case Tok::Punct:
        // After the condition of if/while/for a statement starts: `if (x) /re/.test(s)`.
        if (text == ")") return last_closed_keyword_;
        return text != "]" && text != "}";
    }
    return true;
  }

  bool token(unsigned char c, bool nl) {
    std::size_t b = i_;
    if (ident_start(c)) {
      while (i_ < s_.size() && ident_part(static_cast<unsigned char>(s_[i_]))) {
        if (s_[i_] == '\\') ++i_;  // \uXXXX: the escape's letters are identifier parts
        ++i_;
      }
      emit(Tok::Ident, b, nl);
      return true;
    }
    if ((c >= '0' && c <= '9') ||
        (c == '.' && i_ + 1 < s_.size() && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9')) {
      // An `e` is a digit in hex but an exponent elsewhere: `1e+5` is one token, while `0xe+1` is
      // three.
      bool hex = c == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X');
      while (i_ < s_.size()) {
        char d = s_[i_];
        if (std::isalnum(static_cast<unsigned char>(d)) || d == '.' || d == '_') {
          ++i_;
        } else if ((d == '+' || d == '-') && !hex && (s_[i_ - 1] == 'e' || s_[i_ - 1] == 'E')) {
          ++i_;
        } else {
          break;
        }
      }
      emit(Tok::Num, b, nl);
      return true;
    }
    if (c == '"' || c == '\'') {
      ++i_;
      while (i_ < s_.size() && s_[i_] != static_cast<char>(c)) {
        if (s_[i_] == '\n' || s_[i_] == '\r') return false;
        // An escape skips two characters, so `\'` does not end the string and a backslash before a
        // newline passes the check above.
        i_ += s_[i_] == '\\' ? 2 : 1;
      }
      // Also catches an escape as the last character, which moves i_ past the end.
      if (i_ >= s_.size()) return false;
      ++i_;
      emit(Tok::Str, b, nl);
      return true;
    }
    if (c == '`') {
      ++i_;
      return template_part(b, nl, true);
    }
    // Only a brace opened by `${` resumes the template. In `${ {a:1} }` the object's brace pushed
    // false, so the first `}` is ordinary punctuation and the second one gets here.
    if (c == '}' && !braces_.empty() && braces_.back()) {
      braces_.pop_back();
      ++i_;
      return template_part(b, nl, false);
    }
    if (c == '/' && regex_allowed()) {
      ++i_;
      // Inside a character class a slash is literal: `/[/]/` ends at the third slash, not the
      // second.
      bool cls = false;
      while (i_ < s_.size()) {
        char d = s_[i_];
        if (d == '\n' || d == '\r') return false;
        if (d == '\\') {
          i_ += 2;
          continue;
        }
        if (d == '[') cls = true;
        if (d == ']') cls = false;
        ++i_;
        if (d == '/' && !cls) break;
        // Tested after the break, so a regex whose closing slash is the last character of the
        // script is still accepted.
        if (i_ >= s_.size()) return false;
      }
      while (i_ < s_.size() && ident_part(static_cast<unsigned char>(s_[i_]))) ++i_;
      emit(Tok::Regex, b, nl);
      return true;
    }
    // Tried in order, so a longer operator must stand before its own prefixes. `=` waits in the
    // second table; tried earlier, it would split `=>` and no arrow would be found. The backslash
    // in `?\?=` keeps the compiler from reading a trigraph.
    static constexpr std::array<std::string_view, 48> puncts{
        ">>>=", "...", "===", "!==", "**=", "<<=", ">>=", ">>>", "&&=", "||=", "?\?=", "=>",
        "==",   "!=",  "<=",  ">=",  "&&",  "||",  "??",  "?.",  "++",  "--",  "+=",   "-=",
        "*=",   "/=",  "%=",  "&=",  "|=",  "^=",  "<<",  ">>",  "**",  "{",   "}",    "(",
        ")",    "[",   "]",   ";",   ",",   "<",   ">",   "+",   "-",   "*",   "%",    "&"};
    static constexpr std::array<std::string_view, 9> more{"|", "^", "!", "~", "?",
                                                          ":", "=", ".", "/"};
    for (auto p : puncts) {
      if (s_.substr(i_, p.size()) == p) return punct(p, b, nl);
    }
    for (auto p : more) {
      if (s_.substr(i_, p.size()) == p) return punct(p, b, nl);
    }
    if (c == '#' || c == '@') return false;
    return false;
  }

  // Keeps the bracket stacks in step with the tokens. It must look at out_.back() before emitting,
  // while that is still the token in front of the parenthesis.
  bool punct(std::string_view p, std::size_t b, bool nl) {
    if (p == "(") {
      bool kw = false;
      if (!out_.empty() && out_.back().kind == Tok::Ident) {
        auto t = s_.substr(out_.back().begin, out_.back().end - out_.back().begin);
        kw = t == "if" || t == "while" || t == "for" || t == "with";
      }
      parens_.push_back(kw);
    }
    if (p == ")") {
      // In `if (f(x)) /re/` the inner `)` sets this to false and the outer one to true, so the
      // slash that follows starts a regex.
      last_closed_keyword_ = !parens_.empty() && parens_.back();
      if (!parens_.empty()) parens_.pop_back();
    }
    if (p == "{") braces_.push_back(false);
    if (p == "}") {
      if (braces_.empty()) return false;
      braces_.pop_back();
    }
    // emit takes i_ as the token's end, so the position moves first.
    i_ += p.size();
    emit(Tok::Punct, b, nl);
    return true;
  }

  // After "`" or the "}" closing a substitution: up to the next "${" or the closing "`".
  bool template_part(std::size_t b, bool nl, bool first) {
    while (i_ < s_.size()) {
      char d = s_[i_];
      if (d == '\\') {
        i_ += 2;
        continue;
      }
      if (d == '`') {
        ++i_;
        emit(first ? Tok::TplFull : Tok::TplEnd, b, nl);
        return true;
      }
      if (d == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
        i_ += 2;
        // Marks the brace as a substitution's, which lets token() come back here at the matching
        // `}`.
        braces_.push_back(true);
        emit(first ? Tok::TplStart : Tok::TplMid, b, nl);
        return true;
      }
      ++i_;
    }
    return false;
  }

  // A view: the script text must outlive the lexer, and the tokens mean nothing without it.
  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<Token> out_;
  std::vector<bool> braces_;          // true: the brace of a template substitution
  std::vector<bool> parens_;          // true: the parenthesis after if, while, for or with
  bool last_closed_keyword_ = false;  // the last ")" closed such a parenthesis
};

// Replaces `del` bytes at source offset `pos` with `text`; a `del` of 0 is a pure insertion.
// Offsets refer to the untouched source, so nested rewrites need not know of each other.
struct Edit {
  std::size_t pos;
  std::size_t del;
  std::string text;
  int cls;  // 0 close (LIFO), 1 open (FIFO), 2 replacement
  int seq;
};

// The characters of a template piece as the inside of a double-quoted string.
std::string quoted(std::string_view raw) {
  std::string out = "\"";
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      char n = raw[i + 1];
      if (n == '`' || n == '$' || n == '{' || n == '}') {
        // These escapes matter only in a template; the plain character is enough in a
        // double-quoted string.
        out += n;
      } else if (n == '\r') {
        // a line continuation: nothing
        if (i + 2 < raw.size() && raw[i + 2] == '\n') ++i;
      } else if (n == '\n') {
      } else {
        // The pair is copied whole, so an already escaped quote does not get a second backslash.
        out += c;
        out += n;
      }
      ++i;
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\r') {
      // A template reads CR LF as a single newline, hence one `\n` for both characters.
      out += "\\n";
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\\n";
    } else if (raw.substr(i, 3) == "\xE2\x80\xA8") {
      // Older engines take this separator for a line end, which a string literal may not contain
      // raw.
      out += "\\u2028";
      i += 2;
    } else if (raw.substr(i, 3) == "\xE2\x80\xA9") {
      out += "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

class Rewriter {
 public:
  Rewriter(std::string_view s, std::vector<Token> t) : s_(s), t_(std::move(t)) {}

  std::string run() {
    for (std::size_t i = 0; i < t_.size(); ++i) {
      // Nested arrows scan their bodies again: past this much work, leave the text alone.
      if (steps_ > kMaxSteps) return std::string(s_);
      const Token& tk = t_[i];
      if (tk.kind == Tok::Ident && (is(i, "let") || is(i, "const"))) {
        lower_declaration(i);
      } else if (tk.kind == Tok::Punct && is(i, "=>")) {
        lower_arrow(i);
      } else if (tk.kind == Tok::TplFull || tk.kind == Tok::TplStart || tk.kind == Tok::TplMid ||
                 tk.kind == Tok::TplEnd) {
        lower_template(i);
      }
    }
    if (edits_.empty() || tagged_) return std::string(s_);
    // Several edits can share an offset. In `x=>y=>z` both bodies end after z, and the inner one,
    // added later, must close first; at y the outer `{return ` must come before the inner
    // `(function(`. Replacements go last, so insertions land in front of the text they replace.
    std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) {
      if (a.pos != b.pos) return a.pos < b.pos;
      if (a.cls != b.cls) return a.cls < b.cls;
      return a.cls == 0 ? a.seq > b.seq : a.seq < b.seq;
    });
    std::string out;
    out.reserve(s_.size() + s_.size() / 4);
    std::size_t at = 0;
    for (const auto& e : edits_) {
      if (e.pos < at) return std::string(s_);  // overlapping edits: leave the text alone
      out.append(s_.substr(at, e.pos - at));
      out += e.text;
      at = e.pos + e.del;
    }
    out.append(s_.substr(at));
    return out;
  }

 private:
  std::string_view text(std::size_t i) const {
    return s_.substr(t_[i].begin, t_[i].end - t_[i].begin);
  }
  bool is(std::size_t i, std::string_view p) const { return i < t_.size() && text(i) == p; }
  bool punct(std::size_t i, std::string_view p) const {
    return i < t_.size() && t_[i].kind == Tok::Punct && text(i) == p;
  }
  // A keyword after a dot is a property name, as in `a.let` or `a.this`.
  bool after_dot(std::size_t i) const { return i > 0 && (punct(i - 1, ".") || punct(i - 1, "?.")); }

  void add(std::size_t pos, std::size_t del, std::string text, int cls) {
    edits_.push_back({pos, del, std::move(text), cls, seq_++});
  }

  // `let` may also be an ordinary name or an object key, so it counts as a declaration only before
  // a name or a destructuring pattern. `let = 5` and `{let: 1}` stay as they are.
  void lower_declaration(std::size_t i) {
    if (after_dot(i) || i + 1 >= t_.size()) return;
    const Token& n = t_[i + 1];
    bool ok = (n.kind == Tok::Ident && !is(i + 1, "in") && !is(i + 1, "instanceof") &&
               !is(i + 1, "of")) ||
              punct(i + 1, "[") || punct(i + 1, "{");
    if (!ok) return;
    add(t_[i].begin, t_[i].end - t_[i].begin, "var", 2);
  }

  // TplMid is in neither opens nor closes: it ends one substitution and begins the next, so the
  // depth stays the same.
  static bool opens(const Token& t, std::string_view x) {
    return (t.kind == Tok::Punct && (x == "(" || x == "[" || x == "{")) || t.kind == Tok::TplStart;
  }
  static bool closes(const Token& t, std::string_view x) {
    return (t.kind == Tok::Punct && (x == ")" || x == "]" || x == "}")) || t.kind == Tok::TplEnd;
  }

  bool ends_expression(std::size_t i) const {
    const Token& t = t_[i];
    switch (t.kind) {
      case Tok::Num:
      case Tok::Str:
      case Tok::Regex:
      case Tok::TplFull:
      case Tok::TplEnd:
        return true;
      case Tok::Ident:
        return !is(i, "in") && !is(i, "instanceof") && !is(i, "typeof") && !is(i, "new") &&
               !is(i, "void") && !is(i, "delete") && !is(i, "return");
      case Tok::Punct:
        return is(i, ")") || is(i, "]") || is(i, "}") || is(i, "++") || is(i, "--");
      default:
        return false;
    }
  }
  // Together with ends_expression this imitates automatic semicolons after a line break. `(`, `[`,
  // `+` and `-` are left out because they continue the expression of the line before.
  bool starts_statement(std::size_t i) const {
    const Token& t = t_[i];
    switch (t.kind) {
      case Tok::Num:
      case Tok::Str:
      case Tok::Regex:
      case Tok::TplFull:
      case Tok::TplStart:
        return true;
      case Tok::Ident:
        return !is(i, "in") && !is(i, "instanceof");
      case Tok::Punct:
        return is(i, "++") || is(i, "--") || is(i, "!") || is(i, "~") || is(i, "{");
      default:
        return false;
    }
  }

  // A plain function has its own `this`, so a body that mentions it needs a bind. A `this` inside
  // a nested function counts too, which only costs an extra bind. The whole range is charged to
  // steps_, even when the scan stops early.
  bool uses_this(std::size_t from, std::size_t to) {
    steps_ += to - from;
    for (std::size_t k = from; k < to; ++k)
      if (t_[k].kind == Tok::Ident && is(k, "this") && !after_dot(k)) return true;
    return false;
  }

  // Turns `x=>x+1` into `(function(x){return x+1;})`. The outer parentheses keep the result an
  // expression even where a statement could begin. Only insertions and the removal of `=>` are
  // recorded, so arrows and templates inside the body get their own edits later in run().
  void lower_arrow(std::size_t i) {
    if (i == 0 || i + 1 >= t_.size()) return;
    // The parameters: one name, or a parenthesised list.
    std::size_t p = i - 1;
    bool single = t_[p].kind == Tok::Ident;
    if (!single) {
      if (!punct(p, ")")) return;
      int depth = 0;
      for (std::size_t k = p + 1; k-- > 0; ++steps_) {
        if (t_[k].kind == Tok::Punct && is(k, ")")) ++depth;
        if (t_[k].kind == Tok::Punct && is(k, "(")) {
          if (--depth == 0) {
            p = k;
            break;
          }
        }
        // Reached only if token 0 is not the matching parenthesis; for `(x)=>x` at the very start
        // the break above comes first.
        if (k == 0) return;
      }
      if (depth != 0) return;
    }
    std::size_t b = i + 1;
    if (punct(b, "{")) {
      // A block body: up to its closing brace.
      int depth = 0;
      std::size_t k = b;
      for (; k < t_.size(); ++k, ++steps_) {
        if (opens(t_[k], text(k))) ++depth;
        if (closes(t_[k], text(k)) && --depth == 0) break;
      }
      if (k >= t_.size()) return;
      add(t_[p].begin, 0, single ? "(function(" : "(function", 1);
      if (single) add(t_[p].end, 0, ")", 1);
      add(t_[i].begin, t_[i].end - t_[i].begin, "", 2);
      // Inserted right behind the closing brace; uses_this looks only at the body, not at the
      // parameters.
      add(t_[k].end, 0, uses_this(b, k) ? ".bind(this))" : ")", 0);
      return;
    }
    // An expression body: up to the first token at its own depth that cannot belong to it.
    int depth = 0, questions = 0;
    std::size_t k = b;
    for (; k < t_.size(); ++k, ++steps_) {
      const Token& t = t_[k];
      std::string_view x = text(k);
      if (depth == 0 && k > b) {
        if (t.kind == Tok::Punct && (x == "," || x == ";")) break;
        // A closing bracket at depth 0 belongs to the surroundings, as in `f(x=>x)`. TplMid
        // likewise ends an arrow that sits inside a substitution.
        if (closes(t, x) || t.kind == Tok::TplMid) break;
        if (t.kind == Tok::Punct && x == ":") {
          if (questions == 0) break;
          --questions;
        }
        // In `f = x => x` followed by a line `g()`, the name x can end an expression and g can
        // start a statement, so the body stops before g.
        if (t.nl_before && ends_expression(k - 1) && starts_statement(k)) break;
      }
      if (t.kind == Tok::Punct && x == "?") ++questions;
      if (opens(t, x)) ++depth;
      if (closes(t, x)) {
        if (depth == 0) break;
        --depth;
      }
    }
    // With no body token, as in `x=>)`, there is nothing to return and the arrow stays.
    if (k == b) return;
    add(t_[p].begin, 0, single ? "(function(" : "(function", 1);
    if (single) add(t_[p].end, 0, ")", 1);
    add(t_[i].begin, t_[i].end - t_[i].begin, "", 2);
    // Placed at the body's first token, not at the arrow: a line break after `=>` then falls
    // before `return`. Between `return` and its value it would make the function return undefined.
    add(t_[b].begin, 0, "{return ", 1);
    // Tied to the end of the last body token, so a line comment behind the body cannot swallow the
    // closing text.
    add(t_[k - 1].end, 0, uses_this(b, k) ? ";}.bind(this))" : ";})", 0);
  }

  // Each piece is replaced on its own, and together they form one sum: `a${x+1}b` becomes
  // `("a"+(x+1)+"b")`. The inner parentheses make x+1 add up before it is joined, and the outer
  // ones let a following `.length` apply to the whole string.
  void lower_template(std::size_t i) {
    const Token& t = t_[i];
    std::string_view raw = text(i);
    if (t.kind == Tok::TplFull || t.kind == Tok::TplStart) {
      // A tagged template calls its tag with the pieces: not lowered.
      if (i > 0 && (t_[i - 1].kind == Tok::Ident || punct(i - 1, ")") || punct(i - 1, "]")) &&
          !is(i - 1, "return") && !is(i - 1, "typeof") && !is(i - 1, "case") && !is(i - 1, "in")) {
        // One tagged template is enough for run() to drop every edit and return the script
        // unchanged.
        tagged_ = true;
        return;
      }
    }
    std::string out;
    switch (t.kind) {
      case Tok::TplFull:
        out = "(" + quoted(raw.substr(1, raw.size() - 2)) + ")";
        break;
      case Tok::TplStart:
        // The piece has one delimiter character in front and the two of `${` behind, hence size
        // minus 3; a piece ending in a backquote loses only 2.
        out = "(" + quoted(raw.substr(1, raw.size() - 3)) + "+(";
        break;
      case Tok::TplMid:
        out = ")+" + quoted(raw.substr(1, raw.size() - 3)) + "+(";
        break;
      case Tok::TplEnd:
        out = ")+" + quoted(raw.substr(1, raw.size() - 2)) + ")";
        break;
      default:
        return;
    }
    add(t.begin, t.end - t.begin, std::move(out), 2);
  }

  std::string_view s_;
  std::vector<Token> t_;
  std::vector<Edit> edits_;
  // Order of creation; the sort uses it to nest edits that share an offset and class.
  int seq_ = 0;
  bool tagged_ = false;
  // Tokens visited by the scans of lower_arrow and uses_this. run() compares it with the limit
  // between tokens, so a scan already under way still finishes.
  std::size_t steps_ = 0;
  static constexpr std::size_t kMaxSteps = 20'000'000;
};

}  // namespace

// Never reports failure: the caller gets either the rewritten script or the same text. The
// substring test may let a script through needlessly, for example for a name like `letter`, which
// then yields no edits.
std::string lower_es2015(std::string_view code) {
  // Nothing to do for most scripts: skip the tokenizer when no form can be there.
  if (code.find("=>") == std::string_view::npos && code.find('`') == std::string_view::npos &&
      code.find("let") == std::string_view::npos && code.find("const") == std::string_view::npos)
    return std::string(code);
  auto tokens = Lexer(code).run();
  if (!tokens) return std::string(code);
  // Tokens and rewriter both point into `code`, which stays alive for the whole call; the returned
  // string is its own copy.
  return Rewriter(code, std::move(*tokens)).run();
}

}  // namespace quire::book_source::script
