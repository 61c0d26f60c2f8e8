// The default syntax ("class.title.0@text") converted to CSS plus an extractor word.
#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "book_source/analyzer/analyzer.h"
#include "text/utf8.h"

namespace quire::book_source {

using text::trim_white_space;

namespace {

// Rewrites a rule of steps joined by "@" into one CSS selector string, optionally ending in "@"
// plus an extractor word. Control runs downward: the rule is split into steps, each step into a
// dotted selector and an optional bracket suffix, and each bracket list into index items. Indexes
// count from 0 in a rule and from 1 in CSS, so non-negative ones are shifted by one. The first
// failure at any level is returned at once and no partial selector comes out. The helpers share no
// state and pass views into the caller's rule text, which must outlive the call.
SourceError int_error(std::string_view text) {
  return SourceError::parse_error(std::string(text));
}

// Decimal integers with an optional sign, with the usual integer-parse messages.
SourceResult<__int128> parse_integer(std::string_view s, bool allow_minus) {
  if (s.empty()) return source_fail(int_error("cannot parse integer from empty string"));
  bool negative = false;
  size_t i = 0;
  if (s[0] == '+' || (allow_minus && s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
    if (s.size() == 1) return source_fail(int_error("invalid digit found in string"));
  }
  // The range is that of int64_t with a minus allowed, otherwise that of uint64_t. The wider type
  // lets callers add 1 or negate at either end of the range without overflow.
  const __int128 limit = allow_minus ? static_cast<__int128>(std::numeric_limits<int64_t>::max())
                                     : static_cast<__int128>(std::numeric_limits<uint64_t>::max());
  __int128 v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return source_fail(int_error("invalid digit found in string"));
    v = v * 10 + (s[i] - '0');
    // Checked after every digit, so v stays near the limit however long the input is. The extra 1
    // admits -9223372036854775808.
    if (v > limit + (negative ? 1 : 0)) {
      return source_fail(int_error(negative ? "number too small to fit in target type"
                                            : "number too large to fit in target type"));
    }
  }
  return negative ? -v : v;
}

std::string to_text(__int128 v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  std::string digits;
  while (v != 0) {
    // The remainder of a negative value is negative or zero, so the sign is dropped per digit and
    // v itself is never negated.
    int d = static_cast<int>(v % 10);
    digits.push_back(static_cast<char>('0' + (d < 0 ? -d : d)));
    v /= 10;
  }
  if (negative) digits.push_back('-');
  return {digits.rbegin(), digits.rend()};
}

// The result has one piece more than there are separators, so it is never empty: an empty input
// gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t hit = s.find(sep, start);
    if (hit == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, hit - start));
    start = hit + 1;
  }
}

// The first "[...]" on one line: the positions of "[" and "]".
bool find_index_brackets(std::string_view s, size_t& open, size_t& close) {
  for (size_t i = s.find('['); i != std::string_view::npos; i = s.find('[', i + 1)) {
    // A line feed before the "]" rules out this "[", and the search moves on to the next one.
    size_t j = s.find_first_of("]\n", i + 1);
    if (j != std::string_view::npos && s[j] == ']') {
      open = i;
      close = j;
      return true;
    }
  }
  return false;
}

std::string_view type_prefix(std::string_view type) {
  if (type == "class") return ".";
  if (type == "id") return "#";
  return "";  // "tag" and any other word
}

// One index item: "I" or "START:END[:STEP]".
SourceResult<std::string> convert_index_item(std::string_view item) {
  if (item.find(':') != std::string_view::npos) {
    auto fields = split(item, ':');
    auto start = parse_integer(fields[0], true);
    if (!start) return source_fail(start.error());
    auto end = parse_integer(fields[1], true);
    if (!end) return source_fail(end.error());
    std::string_view step = fields.size() > 2 ? fields[2] : std::string_view{};
    // The end is exclusive: "1:3" gives ":nth-of-type(n+2):not(:nth-of-type(n+4))", the second and
    // third elements. The step is inserted as written, not parsed.
    return fmt::format(":nth-of-type({}n+{}):not(:nth-of-type({}n+{}))", step, to_text(*start + 1),
                       step, to_text(*end + 1));
  }
  auto index = parse_integer(item, true);
  if (!index) return source_fail(index.error());
  // Negative indexes count from the end: -1 is the last element of its type, -2 the one
  // before it (rather than mapping I to I+1, where -1 would select nothing).
  if (*index < 0) return ":nth-last-of-type(" + to_text(-*index) + ")";
  return ":nth-of-type(" + to_text(*index + 1) + ")";
}

SourceResult<std::string> convert_part(std::string_view raw) {
  std::string_view part = trim_white_space(raw);
  std::string_view selector_text = part;
  std::string_view index_spec;
  bool has_index = false;
  size_t open = 0;
  size_t close = 0;
  if (find_index_brackets(part, open, close)) {
    has_index = true;
    // Cutting the brackets off before the split keeps dots inside them from counting:
    // "tag.a[href=x.html]" still has two pieces.
    selector_text = part.substr(0, open);
    index_spec = trim_white_space(part.substr(open + 1, close - open - 1));
  }

  std::string out;
  auto pieces = split(selector_text, '.');
  if (pieces.size() == 1) {
    out = std::string(pieces[0]);
  } else if (pieces.size() == 2) {
    out = fmt::format("{}{}", type_prefix(pieces[0]), pieces[1]);
  } else if (pieces.size() == 3) {
    // No minus is accepted in the dotted form; negative indexes belong in brackets.
    auto n = parse_integer(pieces[2], false);
    if (!n) return source_fail(n.error());
    out = fmt::format("{}{}:nth-of-type({})", type_prefix(pieces[0]), pieces[1], to_text(*n + 1));
  } else {
    return source_fail(SourceError::other(fmt::format("Invalid rule: {}", part)));
  }

  if (!has_index) return out;
  // Only the first "=" divides name from value, so later ones stay in the value: [href=a?b=1]
  // becomes [href="a?b=1"].
  if (size_t eq = index_spec.find('='); eq != std::string_view::npos) {
    out += fmt::format("[{}=\"{}\"]", index_spec.substr(0, eq), index_spec.substr(eq + 1));
    return out;
  }
  bool exclude = !index_spec.empty() && index_spec[0] == '!';
  if (exclude) index_spec.remove_prefix(1);
  std::string list;
  bool first = true;
  // Empty brackets still yield one empty item, which fails as an empty integer.
  for (std::string_view item : split(index_spec, ',')) {
    auto converted = convert_index_item(item);
    if (!converted) return source_fail(converted.error());
    if (!first) list += ',';
    list += *converted;
    first = false;
  }
  // The wrapper keeps the commas inside one compound selector: "tag.li[0,2]" gives
  // "li:is(:nth-of-type(1),:nth-of-type(3))". Unwrapped, the second alternative would lose its
  // "li".
  out += exclude ? ":not(" : ":is(";
  out += list;
  out += ')';
  return out;
}

}  // namespace

SourceResult<std::string> convert_default_rule(std::string_view rule) {
  auto parts = split(rule, '@');
  std::vector<std::string> converted;
  converted.reserve(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    bool last = i + 1 == parts.size();
    if (last && part.find('.') == std::string_view::npos) {
      converted.push_back("@" + std::string(part));
      continue;
    }
    auto css = convert_part(part);
    if (!css) return source_fail(css.error());
    converted.push_back(std::move(*css));
  }
  std::string out;
  for (size_t i = 0; i < converted.size(); ++i) {
    // Between two selectors the space is the CSS descendant combinator, so each step searches
    // below the one before it.
    if (i > 0) out += ' ';
    out += converted[i];
  }
  return out;
}

}  // namespace quire::book_source
