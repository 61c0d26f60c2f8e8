/*
 * Runs book-source rules over HTML or JSON content and returns text or lists of Content. The
 * public AnalyzerManager methods create the caches on first use and hand the rule to a short-lived
 * Eval. A string rule is cut into pieces and then segments, and the text made by one segment is
 * the input of the next. Inside a segment the ## suffix is set aside, templates are expanded or
 * combinators split, and what remains goes to the default steps, CSS, XPath or JSONPath. List
 * rules go a similar way but pass Content entries along. Values stored by @put stay in the
 * manager, so a later @get depends on the order of calls.
 */
#include "book_source/analyzer_manager.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "book_source/analyzer/css.h"
#include "book_source/analyzer/jsonpath.h"
#include "book_source/markup.h"
#include "book_source/pattern.h"
#include "book_source/xpath.h"
#include "text/utf8.h"

namespace quire::book_source {

using text::trim_white_space;

namespace {

// Limits on what one rule may produce: values are joined, lists are copied.
constexpr std::size_t kMaxValues = 200'000;
// 64 shifted left by 20 is 67,108,864 bytes. The size is tested after a value is appended, so the
// text may pass the limit by one value before the error is returned.
constexpr std::size_t kMaxValueBytes = std::size_t{64} << 20;

// None is used as an argument to say that no mode is inherited; take_mode does not return it.
// AllInOne, a regular expression run over the source text, can come only from a list rule, because
// take_mode accepts its leading colon only there.
enum class Mode { None, Default, Css, Json, XPath, AllInOne };

// Only the characters of s are lowered, so the prefix must be passed in lower case or it cannot
// match.
bool ieq_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// Positions of `needle` in `s` outside [...], (...) and {...} (and quotes inside them).
std::vector<std::size_t> find_outside(std::string_view s, std::string_view needle) {
  std::vector<std::size_t> out;
  // One counter serves all three kinds of bracket, so any closing bracket undoes any opening one.
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      // A backslash inside quotes hides the next character, so an escaped quote does not end the
      // quoted stretch.
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    // Quotes count only inside brackets. An apostrophe in plain rule text would otherwise hide
    // every separator after it.
    if (depth > 0 && (c == '"' || c == '\'')) {
      quote = c;
      continue;
    }
    if (c == '[' || c == '(' || c == '{') {
      ++depth;
      continue;
    }
    if ((c == ']' || c == ')' || c == '}') && depth > 0) {
      --depth;
      continue;
    }
    // Brackets are handled before this test, so a needle that starts with an opening bracket would
    // not be found; the callers pass prefixes starting with @, combinators, a lone @ or a comma.
    if (depth == 0 && s.substr(i).starts_with(needle)) {
      out.push_back(i);
      // The whole needle is skipped, so hits do not overlap: "|||" searched for "||" gives
      // position 0 and nothing else.
      i += needle.size() - 1;
    }
  }
  return out;
}

// The positions must be ascending and at least width apart, as find_outside returns them. The
// result has one part more than there are positions, with empty parts kept, and the parts are
// views, so the text behind s must outlive them.
std::vector<std::string_view> split_at(std::string_view s, const std::vector<std::size_t>& at,
                                       std::size_t width) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t p : at) {
    out.push_back(s.substr(start, p - start));
    start = p + width;
  }
  out.push_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

// The end of the brace group that opens at `open` ("{"), or npos.
std::size_t close_brace(std::string_view s, std::size_t open) {
  // Only braces are counted here; other brackets are plain text. The caller must pass the index of
  // a brace. For "{a:'}'}" and open 0 the quoted brace is skipped and the result is 6.
  int depth = 0;
  char quote = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      if (depth > 0) quote = c;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// One stretch of a rule. For a script the text is the code without its markers.
struct Piece {
  std::string text;
  bool script = false;
};

// The rule's pieces: JavaScript (<js>…</js>, @js: to the end) and the stretches between.
std::vector<Piece> split_pieces(std::string_view rule) {
  std::vector<Piece> out;
  std::size_t pos = 0;
  while (pos < rule.size()) {
    std::size_t js = std::string_view::npos;
    bool tag = false;
    // The search goes character by character because the markers match in any letter case. The
    // nearest one wins, and both are four bytes long, which is the 4 added to js below.
    for (std::size_t i = pos; i < rule.size(); ++i) {
      if (ieq_prefix(rule.substr(i), "<js>")) {
        js = i;
        tag = true;
        break;
      }
      if (ieq_prefix(rule.substr(i), "@js:")) {
        js = i;
        break;
      }
    }
    if (js == std::string_view::npos) {
      out.push_back({std::string(rule.substr(pos)), false});
      break;
    }
    if (js > pos) out.push_back({std::string(rule.substr(pos, js - pos)), false});
    if (!tag) {
      // Everything after this marker is script, even text that looks like a further marker, so the
      // loop ends here.
      out.push_back({std::string(rule.substr(js + 4)), true});
      break;
    }
    std::size_t end = rule.find("</js>", js + 4);
    if (end == std::string_view::npos) end = rule.find("</JS>", js + 4);
    // An unclosed script takes the rest of the rule.
    if (end == std::string_view::npos) {
      out.push_back({std::string(rule.substr(js + 4)), true});
      break;
    }
    out.push_back({std::string(rule.substr(js + 4, end - js - 4)), true});
    // 5 is the length of the closing tag; the next round starts right behind it.
    pos = end + 5;
  }
  // A stretch of white space between two scripts is nothing.
  std::erase_if(out, [](const Piece& p) { return !p.script && trim_white_space(p.text).empty(); });
  return out;
}

// A piece cut where @css:, @json: or @xpath: starts a new one inside it (not right after a
// combinator, where the prefix belongs to an alternative).
std::vector<std::string> split_segments(std::string_view piece) {
  // Position 0 is in the list from the start, so at least one segment comes back, even for a piece
  // left empty after its @put directives were removed.
  std::vector<std::size_t> starts{0};
  for (std::string_view prefix : {"@css:", "@json:", "@xpath:"}) {
    for (std::size_t at : find_outside(piece, prefix)) {
      if (at == 0) continue;
      std::string_view before = trim_white_space(piece.substr(0, at));
      // In "a@text||@css:b@text" the prefix follows a combinator, so the text stays one segment
      // and the prefix is read later for that alternative alone.
      if (before.empty() || before.ends_with("||") || before.ends_with("&&") ||
          before.ends_with("%%"))
        continue;
      // Only at a step boundary of the piece before: "…@href@json:$.x" is two pieces.
      starts.push_back(at);
    }
  }
  // Hits were gathered prefix by prefix, not in text order. Without the sort the end of a segment
  // could lie before its start.
  std::sort(starts.begin(), starts.end());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    std::size_t end = i + 1 < starts.size() ? starts[i + 1] : piece.size();
    out.emplace_back(piece.substr(starts[i], end - starts[i]));
  }
  return out;
}

// Decides how an expression is read and cuts the mode prefix off s, which is why s is a reference.
// "@css:.a" leaves ".a" with Css, while "$.a" and a path starting with a slash stay whole because
// those characters belong to the expression. Text without a sign of its own gets Default, which
// the callers read as JSONPath when the content is JSON.
Mode take_mode(std::string_view& s, bool list) {
  s = trim_white_space(s);
  if (s.starts_with("@@")) {
    s.remove_prefix(2);
    return Mode::Default;
  }
  if (ieq_prefix(s, "@css:")) {
    s.remove_prefix(5);
    return Mode::Css;
  }
  if (ieq_prefix(s, "@json:")) {
    s.remove_prefix(6);
    return Mode::Json;
  }
  if (ieq_prefix(s, "@xpath:")) {
    s.remove_prefix(7);
    return Mode::XPath;
  }
  if (s.starts_with("$.") || s.starts_with("$[")) return Mode::Json;
  if (s.starts_with("/")) return Mode::XPath;
  // The leading colon means a regular expression in list rules only; a string rule keeps it as
  // ordinary text.
  if (list && s.starts_with(":")) {
    s.remove_prefix(1);
    return Mode::AllInOne;
  }
  return Mode::Default;
}

// Whether the text starts with a prefix that is removed before the rule is read.
bool stripped_prefix(std::string_view s) {
  s = trim_white_space(s);
  return s.starts_with("@@") || ieq_prefix(s, "@css:") || ieq_prefix(s, "@json:") ||
         ieq_prefix(s, "@xpath:");
}

// Whether the text starts with a mode prefix of its own.
bool has_own_mode(std::string_view s) {
  // Wider than stripped_prefix: it also accepts the starts that remain part of the expression. A
  // part for which this is true ignores the mode inherited from the whole rule.
  s = trim_white_space(s);
  return s.starts_with("@@") || ieq_prefix(s, "@css:") || ieq_prefix(s, "@json:") ||
         ieq_prefix(s, "@xpath:") || s.starts_with("$.") || s.starts_with("$[") ||
         s.starts_with("/");
}

// ---- positions ----

struct PosItem {
  // Tells which fields count: index for a single position, from, to and step for a range.
  bool range = false;
  int64_t index = 0;
  // Negative values count from the end. A missing from means the first match and a missing to
  // means the last.
  std::optional<int64_t> from, to;
  int64_t step = 1;
};

// The present flag separates a step without a position, which keeps all its matches, from one
// whose position selects nothing.
struct Position {
  bool present = false;
  bool exclude = false;
  std::vector<PosItem> items;
};

// The whole trimmed text must be a number that fits; a leading plus sign is refused. After a false
// result out may still have changed, as "12a" writes 12 before the check of the end fails.
bool parse_int(std::string_view s, int64_t& out) {
  s = trim_white_space(s);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Reads the inside of an index list. "0, -1, 2:8:2" becomes index 0, index -1 and a range from 2
// to 8 with step 2; a leading "!" turns the list into an exclusion. False tells take_position that
// the brackets are not a position.
bool parse_array(std::string_view inner, Position& pos) {
  inner = trim_white_space(inner);
  pos.present = true;
  if (inner.starts_with("!")) {
    pos.exclude = true;
    inner.remove_prefix(1);
  }
  std::size_t start = 0;
  // Start becomes one more than the size after the last item, which ends the loop; a trailing
  // comma just gives an empty item that is skipped.
  while (start <= inner.size()) {
    std::size_t comma = inner.find(',', start);
    if (comma == std::string_view::npos) comma = inner.size();
    std::string_view item = trim_white_space(inner.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;
    PosItem it;
    if (item.find(':') != std::string_view::npos) {
      it.range = true;
      std::vector<std::string_view> f;
      std::size_t s = 0;
      while (true) {
        std::size_t c = item.find(':', s);
        f.push_back(item.substr(s, c == std::string_view::npos ? item.npos : c - s));
        if (c == std::string_view::npos) break;
        s = c + 1;
      }
      // A range has at most from, to and step.
      if (f.size() > 3) return false;
      int64_t v = 0;
      if (!trim_white_space(f[0]).empty()) {
        if (!parse_int(f[0], v)) return false;
        it.from = v;
      }
      if (f.size() > 1 && !trim_white_space(f[1]).empty()) {
        if (!parse_int(f[1], v)) return false;
        it.to = v;
      }
      if (f.size() > 2 && !trim_white_space(f[2]).empty()) {
        if (!parse_int(f[2], v)) return false;
        // The sign is dropped because pick takes the direction from the two ends. A step of 0
        // becomes 1, since pick would otherwise stay on the same index forever.
        it.step = v == 0 ? 1 : (v < 0 ? -v : v);
      }
    } else if (!parse_int(item, it.index)) {
      return false;
    }
    pos.items.push_back(it);
  }
  return true;
}

// Turns a position into indexes among n matches, in the order the rule lists them. With n = 5,
// "-1,0" gives 4 then 0, and "3:1" gives 3, 2, 1. Single indexes outside the list are dropped, so
// a short page gives fewer results and no error.
std::vector<std::size_t> pick(const Position& pos, std::size_t n) {
  std::vector<std::size_t> listed;
  const auto len = static_cast<int64_t>(n);
  // With five matches -1 becomes 4, while -9 becomes -4 and is still out of range, so the results
  // need checking.
  auto norm = [&](int64_t i) { return i < 0 ? i + len : i; };
  for (const auto& it : pos.items) {
    if (!it.range) {
      int64_t i = norm(it.index);
      if (i >= 0 && i < len) listed.push_back(static_cast<std::size_t>(i));
      continue;
    }
    if (n == 0) continue;
    int64_t a = norm(it.from.value_or(0));
    int64_t b = norm(it.to.value_or(-1));
    if (a <= b) {
      // Both ends are included and cut to the list: with five matches "1:9:2" gives 1 and 3.
      for (int64_t i = std::max<int64_t>(a, 0); i <= std::min(b, len - 1); i += it.step)
        listed.push_back(static_cast<std::size_t>(i));
    } else {
      // When from lies behind to, the range runs backwards, so the matches come out reversed. The
      // start is cut to the last match before stepping: with five matches "9:2" gives 4, 3, 2.
      for (int64_t i = std::min(a, len - 1); i >= std::max<int64_t>(b, 0); i -= it.step)
        listed.push_back(static_cast<std::size_t>(i));
    }
  }
  std::vector<std::size_t> out;
  // An exclusion ignores the listed order and returns the remaining matches in their original
  // order.
  if (pos.exclude) {
    std::vector<bool> drop(n, false);
    for (auto i : listed) drop[i] = true;
    for (std::size_t i = 0; i < n; ++i)
      if (!drop[i]) out.push_back(i);
    return out;
  }
  // An index named twice keeps its first place, so "2,0,2" gives 2 then 0.
  std::vector<bool> seen(n, false);
  for (auto i : listed) {
    if (seen[i]) continue;
    seen[i] = true;
    out.push_back(i);
  }
  return out;
}

// ---- default syntax steps ----

struct Step {
  // Css is the starting kind, so a step that no keyword claims ends up in the CSS parser of
  // parse_step.
  enum class Kind { Class, Id, Tag, Text, Children, Css } kind = Kind::Css;
  std::string name;
  // Filled for Class steps; an element must carry every one of these names.
  std::vector<std::string> classes;
  // Set for each Css step that parse_step returns, so select_step uses it without a null check.
  std::shared_ptr<const css::Selector> css;
  Position pos;
};

// A position written at the end of a step: ".N", ".A:B", "!N", ".!N", "[...]".
std::string_view take_position(std::string_view s, Position& pos) {
  s = trim_white_space(s);
  // Brackets at the end may be an index list or a CSS attribute test. The scan goes back to the
  // matching opening bracket and looks at the characters between: "li[1:3]" has a position,
  // "a[href]" does not.
  if (s.ends_with("]")) {
    int depth = 0;
    for (std::size_t i = s.size(); i-- > 0;) {
      if (s[i] == ']') ++depth;
      if (s[i] == '[' && --depth == 0) {
        std::string_view inner = s.substr(i + 1, s.size() - i - 2);
        bool only_indexes = !trim_white_space(inner).empty() &&
                            inner.find_first_not_of("!0123456789-:, ") == std::string_view::npos &&
                            inner.find_first_of("0123456789:") != std::string_view::npos;
        if (only_indexes) {
          Position p;
          // Text that has the right characters but does not parse, such as "1-2", leaves pos
          // untouched and the brackets stay in the selector.
          if (parse_array(inner, p)) {
            pos = p;
            return trim_white_space(s.substr(0, i));
          }
        }
        break;
      }
    }
    return s;
  }
  // Walks back over digits, minus signs and colons to find where a trailing position could begin.
  std::size_t k = s.size();
  while (k > 0 &&
         (std::isdigit(static_cast<unsigned char>(s[k - 1])) || s[k - 1] == '-' || s[k - 1] == ':'))
    --k;
  std::string_view run = s.substr(k);
  // If the run reaches the start of the text there is no "." or "!" before it, and without a digit
  // it is no position.
  if (k == 0 || run.find_first_of("0123456789") == std::string_view::npos) return s;
  bool exclude = false;
  std::string_view sel;
  // The dot before the mark is optional: "li!0" and "li.!0" both leave "li" and exclude the first
  // match.
  if (s[k - 1] == '!') {
    exclude = true;
    sel = s.substr(0, k - 1);
    if (sel.ends_with(".")) sel.remove_suffix(1);
  } else if (s[k - 1] == '.') {
    sel = s.substr(0, k - 1);
  } else {
    // The digits belong to the name, as in "h1".
    return s;
  }
  Position p;
  p.present = true;
  p.exclude = exclude;
  std::size_t start = 0;
  // Here a colon separates single indexes, unlike in brackets, where it makes a range: "li.0:2"
  // picks matches 0 and 2, "li[0:2]" picks 0, 1 and 2.
  while (start <= run.size()) {
    std::size_t c = run.find(':', start);
    if (c == std::string_view::npos) c = run.size();
    PosItem it;
    if (!parse_int(run.substr(start, c - start), it.index)) return s;
    p.items.push_back(it);
    start = c + 1;
  }
  // Assigned only after every index has parsed, so the early returns above leave the step without
  // a position.
  pos = p;
  return sel;
}

// Takes the position off the end first, then looks for a keyword, and reads anything else as CSS.
// "class.item.0" becomes a Class step for "item" with index 0. Text that the CSS parser refuses is
// returned as an error.
SourceResult<Step> parse_step(std::string_view raw) {
  Step step;
  std::string_view sel = take_position(raw, step.pos);
  // A match also sets the kind and the name, so the branch for id, tag and text below has nothing
  // left to do in its body.
  auto typed = [&](std::string_view word, Step::Kind kind) {
    if (!sel.starts_with(word)) return false;
    step.kind = kind;
    step.name = std::string(sel.substr(word.size()));
    return true;
  };
  // A bare position such as ".0" leaves an empty selector, which then picks among the child
  // elements.
  if (sel.empty() || sel == "children") {
    step.kind = Step::Kind::Children;
  } else if (typed("class.", Step::Kind::Class)) {
    // Names are separated by spaces, and repeated spaces add no empty name: "class.a b" asks for
    // elements with both classes.
    std::string_view n = step.name;
    std::size_t i = 0;
    while (i < n.size()) {
      while (i < n.size() && n[i] == ' ') ++i;
      std::size_t j = n.find(' ', i);
      if (j == std::string_view::npos) j = n.size();
      if (j > i) step.classes.emplace_back(n.substr(i, j - i));
      i = j;
    }
  } else if (typed("id.", Step::Kind::Id) || typed("tag.", Step::Kind::Tag) ||
             typed("text.", Step::Kind::Text)) {
  }
  // A typed name followed by CSS (tag.meta[property=og:title], id.x:not(.y)) is that CSS.
  if ((step.kind == Step::Kind::Tag || step.kind == Step::Kind::Id ||
       (step.kind == Step::Kind::Class && step.classes.size() == 1)) &&
      step.name.find_first_of("[:>#~+") != std::string::npos) {
    // The keyword is written back as CSS: "tag.meta[x]" gives "meta[x]", "id.x:not(.y)" gives
    // "#x:not(.y)", and a class gets a leading dot. Several class names are kept out of this
    // branch.
    std::string css = step.kind == Step::Kind::Tag  ? step.name
                      : step.kind == Step::Kind::Id ? "#" + step.name
                                                    : "." + step.name;
    auto parsed = css::Selector::parse_jsoup(css);
    if (!parsed) return source_fail(SourceError::other(parsed.error()));
    step.kind = Step::Kind::Css;
    step.css = std::make_shared<const css::Selector>(std::move(*parsed));
  } else if (step.kind != Step::Kind::Css || step.css) {
  } else {
    auto parsed = css::Selector::parse_jsoup(sel);
    if (!parsed) return source_fail(SourceError::other(parsed.error()));
    step.css = std::make_shared<const css::Selector>(std::move(*parsed));
  }
  return step;
}

// Compares whole words of the class attribute, with letter case: "item" does not match "item-big".
// An empty list of wanted names gives false, so a class step without a name selects nothing.
bool has_classes(const GumboNode* e, const std::vector<std::string>& classes) {
  const char* cls = html::attribute(e, "class");
  if (!cls) return false;
  std::string_view v = cls;
  for (const auto& want : classes) {
    bool found = false;
    std::size_t i = 0;
    while (i < v.size() && !found) {
      while (i < v.size() && html::is_space(v[i])) ++i;
      std::size_t j = i;
      while (j < v.size() && !html::is_space(v[j])) ++j;
      found = j > i && v.substr(i, j - i) == want;
      i = j;
    }
    if (!found) return false;
  }
  return !classes.empty();
}

// Collects the elements below n in document order, without n itself; text and comments are passed
// over. The node type is checked first because Gumbo keeps document and element data in a union.
void descendants(const GumboNode* n, std::vector<const GumboNode*>& out, int depth = 0) {
  const GumboVector* k = n->type == GUMBO_NODE_DOCUMENT ? &n->v.document.children
                         : html::is_element(n)          ? &n->v.element.children
                                                        : nullptr;
  // The depth limit bounds the recursion on deeply nested pages; elements below it are left out
  // without an error.
  if (!k || depth > 4000) return;
  for (unsigned i = 0; i < k->length; ++i) {
    auto* c = static_cast<const GumboNode*>(k->data[i]);
    if (!html::is_element(c)) continue;
    out.push_back(c);
    descendants(c, out, depth + 1);
  }
}

// Runs one step from one context node. For class, id, tag and text the context itself is not a
// candidate, only the elements below it.
std::vector<const GumboNode*> select_step(const Step& step, const GumboNode* ctx) {
  std::vector<const GumboNode*> found;
  if (step.kind == Step::Kind::Css) {
    found = step.css->select(ctx);
  } else if (step.kind == Step::Kind::Children) {
    const GumboVector* k = ctx->type == GUMBO_NODE_DOCUMENT ? &ctx->v.document.children
                           : html::is_element(ctx)          ? &ctx->v.element.children
                                                            : nullptr;
    if (k) {
      for (unsigned i = 0; i < k->length; ++i) {
        auto* c = static_cast<const GumboNode*>(k->data[i]);
        if (html::is_element(c)) found.push_back(c);
      }
    }
  } else {
    std::vector<const GumboNode*> all;
    descendants(ctx, all);
    for (const GumboNode* e : all) {
      bool ok = false;
      switch (step.kind) {
        case Step::Kind::Class:
          ok = has_classes(e, step.classes);
          break;
        case Step::Kind::Id: {
          const char* id = html::attribute(e, "id");
          ok = id && step.name == id;
          break;
        }
        case Step::Kind::Tag:
          ok = html::iequals(html::tag_name(e), step.name);
          break;
        case Step::Kind::Text:
          // Looks at the element's own text, so a match does not also bring in every ancestor that
          // merely contains it.
          ok = html::own_text(e).find(step.name) != std::string::npos;
          break;
        default:
          break;
      }
      if (ok) found.push_back(e);
    }
  }
  // The position counts within the matches of this one context. After a step that found two lists,
  // "tag.li.0" gives the first item of each list, not the first item overall.
  if (!step.pos.present) return found;
  std::vector<const GumboNode*> out;
  for (auto i : pick(step.pos, found.size())) out.push_back(found[i]);
  return out;
}

// All child nodes go through markup::outer, text nodes included, since inner markup is more than
// the child elements.
std::string inner_markup(const GumboNode* n) {
  std::string out;
  const GumboVector* k = n->type == GUMBO_NODE_DOCUMENT ? &n->v.document.children
                         : html::is_element(n)          ? &n->v.element.children
                                                        : nullptr;
  if (!k) return out;
  for (unsigned i = 0; i < k->length; ++i)
    out += markup::outer(static_cast<const GumboNode*>(k->data[i]), false);
  return out;
}

// The last word of a rule says what to take from a node. The fixed words are tried first and match
// by letter case; any other word is an attribute name. The lines flag changes nothing but "text".
std::string extract(const GumboNode* n, std::string_view word, bool lines = false) {
  if (word == "text") return lines ? markup::text_lines(n) : markup::text(n);
  if (word == "textNodes") return markup::text_nodes(n);
  if (word == "ownText") return markup::own_text(n);
  if (word == "html") return markup::outer(n, true);
  if (word == "all" || word == "outerHtml") return markup::outer(n, false);
  if (word == "innerHtml") return inner_markup(n);
  if (!html::is_element(n)) return {};
  // The HTML parser stores attribute names in lower case, so the word is lowered to match. A
  // missing attribute gives an empty string, which extract_all leaves out.
  std::string lower;
  for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const char* v = html::attribute(n, lower);
  return v ? std::string(v) : std::string();
}

// Steps of a default-syntax piece, split at "@" outside brackets and quotes.
std::vector<std::string_view> split_steps(std::string_view s) {
  // At least one step comes back, even for empty text; default_string relies on this when it takes
  // the last step and counts the others.
  return split_at(s, find_outside(s, "@"), 1);
}

// ---- JSON values ----

std::string number_text(const Json& v) {
  // The unsigned test comes first because nlohmann json also reports unsigned numbers as integers,
  // and a value above the signed 64-bit range would turn negative.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  double d = v.get<double>();
  // Whole numbers stored as doubles lose their fraction: 3.0 gives "3" and 2.5 stays "2.5".
  if (d == static_cast<double>(static_cast<int64_t>(d)) && std::abs(d) < 1e15)
    return std::to_string(static_cast<int64_t>(d));
  return fmt::format("{}", d);
}

std::string compact(const Json& v) {
  // With the replace handler invalid UTF-8 is substituted; the default handler would throw.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A matched JSON value as text: scalars plainly (null as nothing), an array of scalars one per
// line, anything else as compact JSON.
std::string json_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return number_text(v);
  if (v.is_null()) return {};
  if (v.is_array()) {
    // An empty array counts as all scalars and gives empty text, while an empty object gives "{}".
    // Null and empty entries leave no blank line: ["a", null, "b"] becomes two lines.
    bool scalars =
        std::all_of(v.begin(), v.end(), [](const Json& e) { return !e.is_structured(); });
    if (scalars) {
      std::vector<std::string> parts;
      for (const auto& e : v) {
        std::string t = json_text(e);
        if (!t.empty()) parts.push_back(std::move(t));
      }
      return join(parts, "\n");
    }
  }
  return compact(v);
}

// A JSONPath as rules write it: "$." added to a bare path, ".[" read as "[".
std::string lenient_path(std::string_view rule) {
  std::string p(trim_white_space(rule));
  // "book.name" becomes "$.book.name" and "[0].name" becomes "$[0].name".
  if (!p.starts_with("$") && !p.starts_with("@")) {
    p = p.starts_with("[") ? "$" + p : "$." + p;
  }
  std::string out;
  out.reserve(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    // "$.list.[0]" becomes "$.list[0]". The dot stays when another dot precedes it, because ".."
    // before a bracket is recursive descent.
    if (p[i] == '.' && i + 1 < p.size() && p[i + 1] == '[' && !(i > 0 && p[i - 1] == '.')) continue;
    out += p[i];
  }
  return out;
}

// Value text of a template variable or an expression result.
std::string variable_text(const nlohmann::json& v) {
  // Close to json_text, but an array is kept as compact JSON and not spread over lines.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) return number_text(Json(v.get<double>()));
  if (v.is_null()) return {};
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Parsed forms keyed by their text, kept across calls. The values are shared pointers, so a caller
// may hold one while the maps change. bad_patterns keeps the message of a pattern that did not
// compile, so the failure is not worked out again.
struct AnalyzerManager::Caches {
  std::unordered_map<std::string, std::shared_ptr<const Step>> steps;
  std::unordered_map<std::string, std::shared_ptr<const css::Selector>> css;
  std::unordered_map<std::string, std::shared_ptr<const jsonpath::Path>> paths;
  std::unordered_map<std::string, std::shared_ptr<const Pattern>> patterns;
  std::unordered_map<std::string, std::string> bad_patterns;
};

namespace {

// The evaluator of one call; it keeps the manager's variables and caches.
class Eval {
 public:
  // Vars and caches are held by reference and must outlive the Eval. template_vars may be null.
  Eval(AnalyzerManager::Variables& vars, AnalyzerManager::Caches& caches,
       const nlohmann::json* template_vars, bool lines = false)
      : vars_(vars), caches_(caches), template_vars_(template_vars), lines_(lines) {}

  // ---- string rules ----

  SourceResult<std::string> string_rule(std::string_view rule, const Content& content) {
    // Runs the segments as a chain: the first sees the given content, and each later one sees the
    // text made by the one before, under the original URL. An error in any segment ends the chain.
    if (trim_white_space(rule).empty()) return std::string();
    auto pieces = split_pieces(rule);
    Content current = content;
    std::string value;
    bool first = true;
    for (const auto& piece : pieces) {
      // A script fails the whole rule, but the pieces before it have already run and their @put
      // values are stored.
      if (piece.script) return source_fail(SourceError::other(std::string(kNeedsScript)));
      if (!first) current = Content(value, content.url());
      // Directives are run against the content as it stands at the start of this piece and removed
      // before the segments are cut.
      auto after_put = take_puts(piece.text, current);
      if (!after_put) return source_fail(after_put.error());
      for (const auto& segment : split_segments(*after_put)) {
        if (!first) current = Content(value, content.url());
        auto r = string_piece(segment, current);
        if (!r) return r;
        value = std::move(*r);
        first = false;
      }
    }
    return value;
  }

  // The order matters: the suffix is cut off before the body is read, so that its "##" and
  // patterns are not taken for selectors, and it is applied to the finished value.
  SourceResult<std::string> string_piece(std::string_view text, const Content& content) {
    auto after_put = take_puts(text, content);
    if (!after_put) return source_fail(after_put.error());
    std::string_view body = *after_put;
    std::string_view suffix;
    bool has_suffix = false;
    if (auto cut = find_suffix(body); cut != std::string_view::npos) {
      suffix = body.substr(cut + 2);
      body = body.substr(0, cut);
      has_suffix = true;
    }
    SourceResult<std::string> value;
    // A rule that is nothing but a suffix works on the source text of the content itself.
    if (trim_white_space(body).empty() && has_suffix) {
      value = content.source();
    } else if (is_template(body, content)) {
      value = expand_template(body, content);
    } else {
      value = alternatives(body, content, Mode::None);
    }
    if (!value || !has_suffix) return value;
    return apply_suffix(*value, suffix);
  }

  // The first "##" outside {{…}}.
  static std::size_t find_suffix(std::string_view s) {
    // A "##" inside double braces belongs to the expression there. In "{{a##b}}##c" the result is
    // 8. When the braces are not closed, they are treated as plain text.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      if (s[i] == '{' && s[i + 1] == '{') {
        auto close = s.find("}}", i + 2);
        if (close == std::string_view::npos) return s.find("##", i);
        // One less than the position behind the braces, because the loop adds one.
        i = close + 1;
        continue;
      }
      if (s[i] == '#' && s[i + 1] == '#') return i;
    }
    return std::string_view::npos;
  }

  // Looks in both caches before compiling, so good and bad patterns alike are compiled once.
  // apply_suffix recovers from the error by literal matching, while all_in_one returns it.
  SourceResult<std::shared_ptr<const Pattern>> pattern(std::string_view text) {
    std::string key(text);
    if (auto it = caches_.patterns.find(key); it != caches_.patterns.end()) return it->second;
    if (auto it = caches_.bad_patterns.find(key); it != caches_.bad_patterns.end())
      return source_fail(SourceError::regex(it->second));
    auto p = Pattern::compile(text);
    if (!p) {
      caches_.bad_patterns[key] = p.error().text();
      return source_fail(p.error());
    }
    auto shared = std::make_shared<const Pattern>(std::move(*p));
    caches_.patterns[key] = shared;
    return shared;
  }

  // The suffix is a chain of pattern and replacement pairs, each working on the result of the one
  // before: "a##b##c" replaces a with b and then deletes c. A final "###" switches the last pair
  // to replace_first_only.
  SourceResult<std::string> apply_suffix(std::string value, std::string_view suffix) {
    bool only_one = false;
    if (suffix.ends_with("###")) {
      only_one = true;
      suffix.remove_suffix(3);
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
      std::size_t at = suffix.find("##", start);
      if (at == std::string_view::npos) {
        parts.push_back(suffix.substr(start));
        break;
      }
      parts.push_back(suffix.substr(start, at - start));
      start = at + 2;
    }
    for (std::size_t i = 0; i < parts.size(); i += 2) {
      std::string_view pat = parts[i];
      // A pattern without a replacement deletes what it matches.
      std::string_view rep = i + 1 < parts.size() ? parts[i + 1] : std::string_view();
      if (pat.empty()) continue;
      bool last = i + 2 >= parts.size();
      auto p = pattern(pat);
      if (!p) {
        // Taken as literal text.
        if (only_one && last) {
          // In this mode the result is the replacement alone, or nothing when the text is not
          // found.
          value = value.find(pat) == std::string::npos ? std::string() : std::string(rep);
        } else {
          std::string out;
          std::size_t from = 0;
          while (true) {
            std::size_t hit = value.find(pat, from);
            if (hit == std::string::npos) break;
            out.append(value, from, hit - from);
            out += rep;
            // The search continues behind the hit, so inserted replacement text is not searched
            // again.
            from = hit + pat.size();
          }
          out.append(value, from);
          value = std::move(out);
        }
        continue;
      }
      value =
          only_one && last ? replace_first_only(**p, value, rep) : replace_every(**p, value, rep);
    }
    return value;
  }

  // @put:{k:rule, …}: each value stored, the directive removed.
  SourceResult<std::string> take_puts(std::string_view text, const Content& content) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
      std::size_t at = text.find("@put:{", pos);
      if (at == std::string_view::npos) break;
      // The directive's opening brace is its sixth character, at + 5. If the group is not closed,
      // the directive stays in the text.
      std::size_t close = close_brace(text, at + 5);
      if (close == std::string_view::npos) break;
      out.append(text.substr(pos, at - pos));
      std::string_view inner = text.substr(at + 6, close - at - 6);
      // Commas inside brackets belong to a rule, not to the list of pairs.
      for (auto pair : split_at(inner, find_outside(inner, ","), 1)) {
        // The first colon ends the key, so the rule may contain colons of its own, as in
        // "k:@css:.a@text".
        std::size_t colon = pair.find(':');
        if (colon == std::string_view::npos) continue;
        std::string key = unquote(trim_white_space(pair.substr(0, colon)));
        std::string rule = unquote(trim_white_space(pair.substr(colon + 1)));
        if (key.empty()) continue;
        auto v = string_rule(rule, content);
        // A rule that fails stores an empty string, replacing any earlier value, and does not fail
        // the rule around it.
        vars_[key] = v ? std::move(*v) : std::string();
      }
      pos = close + 1;
    }
    if (pos == 0) return std::string(text);
    out.append(text.substr(pos));
    return out;
  }

  // Takes off one matching pair of quotes; escapes inside are left as written.
  static std::string unquote(std::string_view s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
      return std::string(s.substr(1, s.size() - 2));
    return std::string(s);
  }

  static bool is_template(std::string_view s, const Content& content) {
    auto open = s.find("{{");
    if (open != std::string_view::npos && s.find("}}", open + 2) != std::string_view::npos)
      return true;
    if (s.find("@get:{") != std::string_view::npos) return true;
    if (s.find("{$.") != std::string_view::npos || s.find("{$[") != std::string_view::npos)
      return true;
    // "$1" is a placeholder only when the content came from a regular expression match; on other
    // content the dollar sign is plain text.
    if (content.groups()) {
      for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '$' && std::isdigit(static_cast<unsigned char>(s[i + 1]))) return true;
    }
    return false;
  }

  SourceResult<std::string> expand_template(std::string_view s, const Content& content) {
    std::string out;
    // One pass from left to right. Inserted values are not scanned again, so a value that contains
    // braces is copied as it is, and a placeholder that is not closed is copied as plain text.
    for (std::size_t i = 0; i < s.size();) {
      if (s.substr(i).starts_with("{{")) {
        std::size_t close = s.find("}}", i + 2);
        if (close != std::string_view::npos) {
          auto v = template_expression(trim_white_space(s.substr(i + 2, close - i - 2)), content);
          if (!v) return v;
          out += *v;
          i = close + 2;
          continue;
        }
      }
      if (s.substr(i).starts_with("@get:{")) {
        std::size_t close = s.find('}', i + 6);
        if (close != std::string_view::npos) {
          auto it = vars_.find(std::string(trim_white_space(s.substr(i + 6, close - i - 6))));
          // An unknown variable gives nothing and no error.
          if (it != vars_.end()) out += it->second;
          i = close + 1;
          continue;
        }
      }
      if (s.substr(i).starts_with("{$.") || s.substr(i).starts_with("{$[")) {
        std::size_t close = close_brace(s, i);
        if (close != std::string_view::npos) {
          auto v = json_string(s.substr(i + 1, close - i - 1), content);
          // A path that fails here becomes empty text, whereas a failing double-brace expression
          // fails the whole template.
          out += v ? *v : std::string();
          i = close + 1;
          continue;
        }
      }
      if (content.groups() && s[i] == '$' && i + 1 < s.size() &&
          std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
        const auto& g = *content.groups();
        std::size_t n = static_cast<std::size_t>(s[i + 1] - '0');
        std::size_t j = i + 2;
        // Takes further digits while the number still names a group. With 12 groups, the whole
        // match included, "$11" is group 11; with 5 it is group 1 followed by a plain "1".
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])) &&
               n * 10 + static_cast<std::size_t>(s[j] - '0') < g.size()) {
          n = n * 10 + static_cast<std::size_t>(s[j] - '0');
          ++j;
        }
        // A single digit beyond the last group is consumed and gives nothing.
        if (n < g.size()) out += g[n];
        i = j;
        continue;
      }
      out += s[i++];
    }
    return out;
  }

  SourceResult<std::string> template_expression(std::string_view expr, const Content& content) {
    // The caller's variables are looked up first, by the exact text of the expression. Values
    // stored by @put are not consulted here; @get reads those.
    if (template_vars_ && template_vars_->is_object()) {
      auto it = template_vars_->find(std::string(expr));
      if (it != template_vars_->end()) return variable_text(*it);
    }
    // Without a variable, the expression must show its mode, as in "$.id" or "@@tag.a@text". A
    // bare name would need a script and is an error.
    if (has_own_mode(expr)) return alternatives(expr, content, Mode::None);
    return source_fail(SourceError::other(std::string(kNeedsScript)));
  }

  // A piece's rule text, split at its combinators.
  SourceResult<std::string> alternatives(std::string_view text, const Content& content,
                                         Mode inherited) {
    std::string_view body = text;
    // A part's own mode beats the inherited one. In "@css:.a@text||.b@text" the second part is
    // read as CSS too; in "$.a||b" it gets no mode from the first.
    Mode mode = has_own_mode(body) || inherited == Mode::None ? take_mode(body, false) : inherited;
    // Only a prefix that is not part of the expression ($. and / are) carries over.
    const Mode carried = stripped_prefix(text) ? mode : Mode::None;
    // The leftmost combinator splits the text at all its positions and the parts are split again
    // by the recursion, so it binds loosest: "a&&b||c" is a joined with the outcome of "b||c".
    auto [op, at] = first_combinator(body);
    if (at.empty()) return single(mode, body, content);
    auto parts = split_at(body, at, 2);
    if (op == "||") {
      // A failing alternative counts as empty; only when every one failed is it an error.
      std::optional<SourceError> first_error;
      bool any_ok = false;
      for (auto part : parts) {
        auto r = alternatives(part, content, carried);
        if (!r) {
          if (!first_error) first_error = r.error();
          continue;
        }
        any_ok = true;
        // The first alternative with visible text wins, and the ones after it are not run.
        if (!trim_white_space(*r).empty()) return r;
      }
      if (!any_ok && first_error) return source_fail(*first_error);
      return std::string();
    }
    std::vector<std::vector<std::string>> lists;
    std::optional<SourceError> error;
    bool any_ok = false;
    for (auto part : parts) {
      auto r = alternatives(part, content, carried);
      // A failing part is skipped while others succeed; its error is reported only when all of
      // them fail.
      if (!r) {
        if (!error) error = r.error();
        continue;
      }
      any_ok = true;
      std::vector<std::string> values;
      if (!r->empty()) values.push_back(std::move(*r));
      lists.push_back(std::move(values));
    }
    if (!any_ok && error) return source_fail(*error);
    std::vector<std::string> all;
    if (op == "&&") {
      for (auto& l : lists)
        for (auto& v : l) all.push_back(std::move(v));
      return join(all, "\n");
    }
    // %%: the values of each alternative interleaved, line by line.
    std::vector<std::vector<std::string>> lines;
    for (auto& l : lists) {
      std::vector<std::string> split;
      for (auto& v : l) {
        std::size_t start = 0;
        // The condition includes the size so that the last line is kept; the step behind it then
        // ends the loop.
        while (start <= v.size()) {
          std::size_t nl = v.find('\n', start);
          if (nl == std::string::npos) nl = v.size();
          split.push_back(v.substr(start, nl - start));
          start = nl + 1;
        }
      }
      lines.push_back(std::move(split));
    }
    // Takes one line from each list per round and stops at the first round that adds nothing: "a,
    // b, c" with "1, 2" gives a, 1, b, 2, c.
    for (std::size_t i = 0;; ++i) {
      bool more = false;
      for (auto& l : lines) {
        if (i < l.size()) {
          all.push_back(l[i]);
          more = true;
        }
      }
      if (!more) break;
    }
    return join(all, "\n");
  }

  // Returns the combinator that appears first and all its positions, or an empty list when there
  // is none. Those inside brackets do not count.
  static std::pair<std::string_view, std::vector<std::size_t>> first_combinator(
      std::string_view body) {
    std::string_view best;
    std::vector<std::size_t> best_at;
    for (std::string_view op : {"&&", "||", "%%"}) {
      auto at = find_outside(body, op);
      if (at.empty()) continue;
      if (best_at.empty() || at.front() < best_at.front()) {
        best = op;
        best_at = std::move(at);
      }
    }
    return {best, best_at};
  }

  SourceResult<std::string> single(Mode mode, std::string_view rule, const Content& content) {
    rule = trim_white_space(rule);
    if (rule.empty()) return std::string();
    switch (mode) {
      case Mode::Json:
        return json_string(rule, content);
      case Mode::XPath:
        return xpath_string(rule, content);
      case Mode::Css:
        return css_string(rule, content);
      case Mode::None:
      case Mode::AllInOne:
      case Mode::Default:
        // On JSON content a rule without a prefix is a path, so "name" works as "$.name".
        if (content.json()) return json_string(rule, content);
        return default_string(rule, content);
    }
    return std::string();
  }

  // ---- default syntax and CSS ----

  SourceResult<std::shared_ptr<const Step>> step(std::string_view text) {
    std::string key(text);
    if (auto it = caches_.steps.find(key); it != caches_.steps.end()) return it->second;
    auto s = parse_step(text);
    if (!s) return source_fail(s.error());
    auto shared = std::make_shared<const Step>(std::move(*s));
    // Once 4096 steps are cached, new ones are parsed at each use; the result is the same.
    if (caches_.steps.size() < 4096) caches_.steps[key] = shared;
    return shared;
  }

  // Runs the first count steps, each on every node found by the one before. An element reached
  // from two nested contexts appears twice, as nothing removes repeats.
  SourceResult<std::vector<const GumboNode*>> run_steps(const std::vector<std::string_view>& steps,
                                                        std::size_t count, const GumboNode* root) {
    std::vector<const GumboNode*> contexts{root};
    for (std::size_t i = 0; i < count; ++i) {
      auto s = step(steps[i]);
      if (!s) return source_fail(s.error());
      std::vector<const GumboNode*> next;
      for (const GumboNode* c : contexts) {
        for (const GumboNode* e : select_step(**s, c)) next.push_back(e);
        // Past the limit the remaining contexts are skipped, which shortens the result without an
        // error.
        if (next.size() > kMaxValues) break;
      }
      contexts = std::move(next);
    }
    return contexts;
  }

  SourceResult<std::string> default_string(std::string_view rule, const Content& content) {
    auto steps = split_steps(rule);
    // The last step names what to extract, so it is not run as a selector. A rule of one step,
    // such as "text", runs none and extracts from the content's own node.
    auto nodes = run_steps(steps, steps.size() - 1, content.node());
    if (!nodes) return source_fail(nodes.error());
    return extract_all(*nodes, trim_white_space(steps.back()));
  }

  SourceResult<std::string> extract_all(const std::vector<const GumboNode*>& nodes,
                                        std::string_view word) const {
    std::string out;
    for (const GumboNode* n : nodes) {
      std::string v = extract(n, word, lines_);
      // Blank values are dropped, but kept ones are added untrimmed, one after a line break.
      if (trim_white_space(v).empty()) continue;
      if (!out.empty()) out += '\n';
      out += v;
      // Nested matches repeat their text: a rule cannot make more than this of one page.
      if (out.size() > kMaxValueBytes) {
        return source_fail(SourceError::other(
            fmt::format("matched elements exceed {} MiB of text", kMaxValueBytes >> 20)));
      }
    }
    return out;
  }

  // Unlike step, the text goes to the CSS parser whole: no keyword is recognised and no position
  // is taken off its end.
  SourceResult<std::shared_ptr<const css::Selector>> selector(std::string_view text) {
    std::string key(trim_white_space(text));
    if (auto it = caches_.css.find(key); it != caches_.css.end()) return it->second;
    auto parsed = css::Selector::parse_jsoup(key);
    if (!parsed) return source_fail(SourceError::other(parsed.error()));
    auto shared = std::make_shared<const css::Selector>(std::move(*parsed));
    if (caches_.css.size() < 4096) caches_.css[key] = shared;
    return shared;
  }

  SourceResult<std::string> css_string(std::string_view rule, const Content& content) {
    auto ats = find_outside(rule, "@");
    std::string_view sel = rule;
    std::string_view word = "text";
    if (!ats.empty()) {
      // Cuts at the last "@" outside brackets: ".a@href" reads the href of each match, and ".a"
      // alone reads the text. With nothing before the "@", the word applies to the content's own
      // node.
      sel = rule.substr(0, ats.back());
      word = trim_white_space(rule.substr(ats.back() + 1));
    }
    if (trim_white_space(sel).empty()) return extract_all({content.node()}, word);
    auto s = selector(sel);
    if (!s) return source_fail(s.error());
    return extract_all((*s)->select(content.node()), word);
  }

  // ---- JSON ----

  SourceResult<std::vector<const Json*>> json_matches(std::string_view rule,
                                                      const Content& content) {
    // The matches point into the JSON tree of the content, so they are valid only as long as that
    // tree is.
    const Json* root = content.json();
    if (!root) return source_fail(SourceError::json("不是 JSON 内容"));
    // The completed path is the cache key, so "name" and "$.name" share one entry.
    std::string path = lenient_path(rule);
    std::shared_ptr<const jsonpath::Path> compiled;
    if (auto it = caches_.paths.find(path); it != caches_.paths.end()) {
      compiled = it->second;
    } else {
      auto p = jsonpath::Path::parse(path);
      if (!p) return source_fail(SourceError::json_path(p.error()));
      compiled = std::make_shared<const jsonpath::Path>(std::move(*p));
      if (caches_.paths.size() < 4096) caches_.paths[path] = compiled;
    }
    auto found = compiled->find(*root);
    if (!found) return source_fail(SourceError::json_path(found.error()));
    return std::move(*found);
  }

  SourceResult<std::string> json_string(std::string_view rule, const Content& content) {
    auto found = json_matches(rule, content);
    if (!found) return source_fail(found.error());
    std::string out;
    for (const Json* v : *found) {
      std::string t = json_text(*v);
      // Null, empty strings and empty arrays leave no blank line.
      if (t.empty()) continue;
      if (!out.empty()) out += '\n';
      out += t;
      if (out.size() > kMaxValueBytes) {
        return source_fail(SourceError::other(
            fmt::format("matched values exceed {} MiB of text", kMaxValueBytes >> 20)));
      }
    }
    return out;
  }

  // ---- XPath ----

  // On an element, a path from the root ("//a") is read from the element, as the element's
  // own tree.
  static std::string xpath_text(std::string_view rule, const Content& content) {
    rule = trim_white_space(rule);
    if (content.is_element() && rule.starts_with("/")) return "." + std::string(rule);
    return std::string(rule);
  }

  SourceResult<std::string> xpath_string(std::string_view rule, const Content& content) {
    auto r = xpath::evaluate(*content.page(), content.node(), xpath_text(rule, content));
    if (!r) return source_fail(r.error());
    // Matched elements give their text. Only without any are the plain values used, such as
    // attributes picked by the path, with blank ones left out.
    if (!r->elements.empty()) return extract_all(r->elements, "text");
    std::vector<std::string> values;
    for (auto& v : r->values) {
      if (!trim_white_space(v).empty()) values.push_back(std::move(v));
    }
    return join(values, "\n");
  }

  // ---- list rules ----

  SourceResult<std::vector<Content>> list_rule(std::string_view rule, const Content& content) {
    // Works like string_rule, with a list passed between segments. Text is not searched here for
    // @put, templates or a "##" suffix.
    std::string_view body = trim_white_space(rule);
    bool reverse = false;
    // A leading minus reverses the final list; a leading plus is dropped and changes nothing.
    if (body.starts_with("-")) {
      reverse = true;
      body.remove_prefix(1);
    } else if (body.starts_with("+")) {
      body.remove_prefix(1);
    }
    if (body.empty()) return std::vector<Content>{};
    auto pieces = split_pieces(body);
    std::vector<Content> current{content};
    bool first = true;
    for (const auto& piece : pieces) {
      if (piece.script) return source_fail(SourceError::other(std::string(kNeedsScript)));
      for (const auto& segment : split_segments(piece.text)) {
        std::vector<Content> next;
        for (const auto& c : current) {
          // After the first segment an entry is rebuilt from its source text, so the next segment
          // sees it as content of its own and not as a node of the page.
          Content on = first ? c : Content(c.source(), c.url());
          auto r = list_alternatives(segment, on, Mode::None);
          if (!r) return r;
          for (auto& e : *r) next.push_back(std::move(e));
        }
        current = std::move(next);
        first = false;
      }
    }
    // Done once at the end, so the order inside the chain is not affected.
    if (reverse) std::reverse(current.begin(), current.end());
    return current;
  }

  SourceResult<std::vector<Content>> list_alternatives(std::string_view text,
                                                       const Content& content, Mode inherited) {
    std::string_view body = text;
    Mode mode = has_own_mode(body) || inherited == Mode::None ? take_mode(body, true) : inherited;
    // Returned before combinators are looked for, so "||" or "&&" inside the regular expression
    // stays part of it.
    if (mode == Mode::AllInOne) return all_in_one(body, content);
    const Mode carried = stripped_prefix(text) ? mode : Mode::None;
    auto [op, at] = first_combinator(body);
    if (at.empty()) return list_single(mode, body, content);
    auto parts = split_at(body, at, 2);
    std::vector<std::vector<Content>> lists;
    std::optional<SourceError> error;
    for (auto part : parts) {
      auto r = list_alternatives(part, content, carried);
      if (!r) {
        if (!error) error = r.error();
        continue;
      }
      // The first list with entries wins. Empty lists are stored, so lists being empty after the
      // loop means that no part succeeded.
      if (op == "||" && !r->empty()) return r;
      lists.push_back(std::move(*r));
    }
    if (lists.empty() && error) return source_fail(*error);
    std::vector<Content> out;
    if (op == "||") return out;
    if (op == "&&") {
      for (auto& l : lists)
        for (auto& e : l) out.push_back(std::move(e));
      return out;
    }
    // Interleaves the entries: lists of three and one give the first of each, then the second and
    // third of the longer list.
    for (std::size_t i = 0;; ++i) {
      bool more = false;
      for (auto& l : lists) {
        if (i < l.size()) {
          out.push_back(l[i]);
          more = true;
        }
      }
      if (!more) break;
    }
    return out;
  }

  // Each match becomes an entry that carries its groups, which later templates read as $0, $1 and
  // so on.
  SourceResult<std::vector<Content>> all_in_one(std::string_view re, const Content& content) {
    auto p = pattern(re);
    if (!p) return source_fail(p.error());
    std::string text = content.source();
    std::vector<Content> out;
    for (const auto& m : (*p)->find_all(text)) {
      std::vector<std::string> groups;
      for (const auto& g : m) {
        // A group that took no part in the match becomes an empty string, so the groups behind it
        // keep their numbers.
        groups.push_back(g ? text.substr(g->first, g->second - g->first) : std::string());
      }
      // Copied out first, because the vector it comes from is moved in the next call.
      std::string whole = groups[0];
      out.push_back(Content::match(std::move(whole), std::move(groups), content.url()));
      if (out.size() > kMaxValues) break;
    }
    return out;
  }

  SourceResult<std::vector<Content>> list_single(Mode mode, std::string_view rule,
                                                 const Content& content) {
    rule = trim_white_space(rule);
    std::vector<Content> out;
    if (rule.empty()) return out;
    // Fills out and returns it. The nodes belong to the content's page, so the page is passed
    // along with each.
    auto elements = [&](const std::vector<const GumboNode*>& nodes) {
      for (const GumboNode* n : nodes) out.push_back(Content::element(content.page(), n));
      return out;
    };
    switch (mode) {
      case Mode::Css: {
        auto s = selector(rule);
        if (!s) return source_fail(s.error());
        return elements((*s)->select(content.node()));
      }
      case Mode::XPath: {
        auto r = xpath::evaluate(*content.page(), content.node(), xpath_text(rule, content));
        if (!r) return source_fail(r.error());
        // Elements become element entries; otherwise each plain value becomes a text entry under
        // the same URL.
        if (!r->elements.empty()) return elements(r->elements);
        for (auto& v : r->values) out.emplace_back(std::move(v), content.url());
        return out;
      }
      case Mode::Json:
        return json_list(rule, content);
      default:
        break;
    }
    if (content.json()) return json_list(rule, content);
    auto steps = split_steps(rule);
    auto nodes = run_steps(steps, steps.size(), content.node());
    if (!nodes) return source_fail(nodes.error());
    return elements(*nodes);
  }

  SourceResult<std::vector<Content>> json_list(std::string_view rule, const Content& content) {
    auto found = json_matches(rule, content);
    if (!found) return source_fail(found.error());
    std::vector<Content> out;
    auto add = [&](const Json* v) {
      if (v->is_null()) return;
      out.push_back(Content::json_value(content.page(), v));
    };
    // A single matched array is opened, so "$.books" gives one entry per book, as "$.books[*]"
    // does. When several arrays match, each stays one entry. Nulls are left out in both cases.
    if (found->size() == 1 && found->front()->is_array()) {
      for (const auto& e : *found->front()) add(&e);
    } else {
      for (const Json* v : *found) add(v);
    }
    return out;
  }

 private:
  AnalyzerManager::Variables& vars_;
  AnalyzerManager::Caches& caches_;
  // Null when the call brings no template values.
  const nlohmann::json* template_vars_;
  // Set by chapter_text; it makes the word "text" use markup::text_lines.
  bool lines_ = false;
};

}  // namespace

// The two sets of variables differ: variables holds this call's template values, while variables_
// is the manager's store that @put writes and @get reads. Only the final text is trimmed; segments
// pass theirs on untrimmed.
SourceResult<std::string> AnalyzerManager::string(std::string_view rule, const Content& content,
                                                  const nlohmann::json* variables) {
  if (!caches_) caches_ = std::make_shared<Caches>();
  Eval eval(variables_, *caches_, variables);
  auto r = eval.string_rule(rule, content);
  if (!r) return r;
  return std::string(trim_white_space(*r));
}

// Like string, but text is extracted with markup::text_lines and there are no template values, so
// a bare name in double braces is an error.
SourceResult<std::string> AnalyzerManager::chapter_text(std::string_view rule,
                                                        const Content& content) {
  if (!caches_) caches_ = std::make_shared<Caches>();
  Eval eval(variables_, *caches_, nullptr, true);
  auto r = eval.string_rule(rule, content);
  if (!r) return r;
  return std::string(trim_white_space(*r));
}

SourceResult<std::vector<Content>> AnalyzerManager::list(std::string_view rule,
                                                         const Content& content) {
  if (!caches_) caches_ = std::make_shared<Caches>();
  Eval eval(variables_, *caches_, nullptr);
  return eval.list_rule(rule, content);
}

// Returns the first entry of the list. An empty list is an error here, though list itself accepts
// one.
SourceResult<Content> AnalyzerManager::element(std::string_view rule, const Content& content) {
  auto l = list(rule, content);
  if (!l) return source_fail(l.error());
  if (l->empty()) return source_fail(SourceError::other("init 没有选中内容"));
  return l->front();
}

SourceResult<std::string> AnalyzerManager::evaluate_string(std::string_view rule,
                                                           std::string_view content,
                                                           const nlohmann::json* variables) {
  return string(rule, Content(std::string(content)), variables);
}

// Returns the source text of each entry, in list order; no final trimming is done, unlike in
// string.
SourceResult<std::vector<std::string>> AnalyzerManager::evaluate_list(std::string_view rule,
                                                                      std::string_view content) {
  auto l = list(rule, Content(std::string(content)));
  if (!l) return source_fail(l.error());
  std::vector<std::string> out;
  out.reserve(l->size());
  for (const auto& c : *l) out.push_back(c.source());
  return out;
}

}  // namespace quire::book_source
