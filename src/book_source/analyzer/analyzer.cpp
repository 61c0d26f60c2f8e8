/*
 * Applies a rule string to one piece of content and returns text or elements. make_analyzer picks
 * the class by kind: JSON is parsed once, up front, and rules run as JSONPath over the stored
 * value, while HTML stays text and is parsed again by each call that runs a selector. The default
 * kind only rewrites its rule and hands it to html_. Failures travel back as SourceResult errors,
 * and operations that gather many matches give up once their total passes kMaxExtractedBytes.
 */
#include "book_source/analyzer/analyzer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "book_source/analyzer/css.h"
#include "book_source/analyzer/extract.h"
#include "book_source/analyzer/html.h"
#include "book_source/analyzer/jsonpath.h"
#include "cache/json_file.h"
#include "text/utf8.h"

namespace quire::book_source {

using text::trim_white_space;

namespace {

constexpr const char* kInvalidSelector = "Invalid selector";
constexpr const char* kInvalidValueType = "Invalid value type";
// Deeper JSON is refused at parse time: printing, copying and comparing values recurse.
constexpr int kMaxJsonDepth = cache::kMaxJsonDepth;
// What nested matches give repeats their inner text, and a path can match one value many
// times; either would multiply the content's size. Past this total an operation fails
// instead of exhausting memory.
constexpr size_t kMaxExtractedBytes = size_t{256} << 20;

// The shift turns bytes back into MiB, so the text reads "matched elements exceed 256 MiB of HTML"
// and follows the constant if it changes.
SourceError too_much(std::string_view what) {
  return SourceError::other(
      fmt::format("matched elements exceed {} MiB of {}", kMaxExtractedBytes >> 20, what));
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// Whether a JSON text nests deeper than kMaxJsonDepth (strings skipped).
bool too_deep(std::string_view text) {
  return !cache::check_json_depth(text);
}

// The shortest digits that read back to the same double, in fixed notation while the
// decimal exponent stays in [-5, 16) ("100000", "0.0001", integral values without a
// fraction) and as digits with an exponent beyond ("1e16", "1.5e-7").
std::string float_text(double d) {
  char buf[64];
  // Infinity and NaN are written as words with no exponent part, which the digit handling below
  // relies on, so they leave here.
  if (!std::isfinite(d)) return {buf, std::to_chars(buf, buf + sizeof buf, d).ptr};
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // "-1.2345e+05"
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars does not accept a leading plus sign, and exp10 would stay 0 if it were left in.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits before the decimal point
  // An integral value: 100000 is "1e+05", so digits is "1", point is 6, and five zeros are
  // appended.
  if (point >= length && point <= 16) {
    out += digits;
    // The point falls inside the digits: 1234.5 has digits "12345" and point 4, giving "1234" and
    // "5" around the dot.
    out.append(static_cast<size_t>(point - length), '0');
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exp10);
  }
  return out;
}

// A template so that both the sorted and the ordered JSON types can use it. Unsigned is tested
// before integer because the library counts unsigned numbers as integers too, and a value above
// the int64_t range would come out wrong through the signed branch. Null, arrays and objects have
// no text here and fail.
template <class J>
SourceResult<std::string> value_to_string(const J& v) {
  if (v.is_string()) return v.template get_ref<const std::string&>();
  if (v.is_boolean()) return std::string(v.template get<bool>() ? "true" : "false");
  if (v.is_number_unsigned()) return std::to_string(v.template get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.template get<int64_t>());
  if (v.is_number_float()) return float_text(v.template get<double>());
  return source_fail(SourceError::other(kInvalidValueType));
}

// Yields pointers rather than copies, which lets callers measure the matches before duplicating
// them. A bad path and a failed search both come back as JSONPath errors; finding nothing is a
// success with an empty list, and each caller decides what that means.
SourceResult<std::vector<const jsonpath::Json*>> matches(const jsonpath::Json& value,
                                                         std::string_view rule) {
  auto path = jsonpath::Path::parse(trim_white_space(rule));
  if (!path) return source_fail(SourceError::json_path(path.error()));
  auto found = path->find(value);
  if (!found) return source_fail(SourceError::json_path(found.error()));
  return std::move(*found);
}

// About the length of the value's compact text (at most a little more), counted until it
// passes `limit`.
size_t json_size(const jsonpath::Json& top, size_t limit) {
  // Uses its own stack instead of recursion. For {"a":[1,2]} it counts 2 for the braces, 4 for the
  // key, 2 for the brackets, 2 for the elements' commas and 2 for the numbers: 12, against 11 real
  // characters. Numbers count as 1 whatever their length and escapes are not counted, so
  // get_elements still totals the real text.
  size_t size = 0;
  std::vector<const jsonpath::Json*> stack{&top};
  while (!stack.empty() && size <= limit) {
    const jsonpath::Json* v = stack.back();
    stack.pop_back();
    if (v->is_object()) {
      size += 2;
      for (const auto& [key, member] : v->get_ref<const jsonpath::Json::object_t&>()) {
        size += key.size() + 3;
        stack.push_back(&member);
      }
    } else if (v->is_array()) {
      size += 2;
      for (const auto& element : *v) {
        size += 1;
        stack.push_back(&element);
      }
    } else if (v->is_string()) {
      size += v->get_ref<const std::string&>().size() + 2;
    } else {
      size += 1;
    }
  }
  return size;
}

// Whether the matches come to more than the limit, told without writing them out.
bool too_large(const std::vector<const jsonpath::Json*>& found) {
  size_t total = 0;
  for (const auto* v : found) {
    // The subtraction cannot wrap, because the loop returns as soon as total passes the limit.
    // With nothing left, the next value's count already goes over.
    total += json_size(*v, kMaxExtractedBytes - total);
    if (total > kMaxExtractedBytes) return true;
  }
  return false;
}

const jsonpath::Json& null_value() {
  static const jsonpath::Json null;
  return null;
}

std::string compact(const jsonpath::Json& v) {
  // Indent -1 gives one line and non-ASCII characters stay as they are. The replace handler puts
  // U+FFFD for invalid UTF-8, where the library's default would throw.
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// The fallback for an analyzer without its own version: it fails, so the caller can tell "not
// supported" from "nothing matched".
SourceResult<std::vector<std::string>> Analyzer::get_attr_list(std::string_view) const {
  return source_fail(SourceError::other("get_attr_list is not supported by this analyzer"));
}

// Malformed or too deeply nested JSON fails here, before an analyzer exists. HTML content is moved
// in without being parsed, so nothing about it is reported at this point.
SourceResult<std::unique_ptr<Analyzer>> make_analyzer(AnalyzerKind kind, std::string content) {
  switch (kind) {
    case AnalyzerKind::Json: {
      auto a = JsonAnalyzer::parse(content);
      if (!a) return source_fail(a.error());
      return std::make_unique<JsonAnalyzer>(std::move(*a));
    }
    case AnalyzerKind::Html:
      return std::make_unique<HtmlAnalyzer>(std::move(content));
    case AnalyzerKind::Default:
      return std::make_unique<DefaultAnalyzer>(std::move(content));
  }
  // Reached only when kind holds a value outside the enumerators handled above.
  return source_fail(SourceError::other("unknown analyzer kind"));
}

// Html.

SourceResult<std::vector<std::string>> HtmlAnalyzer::get_attr_list(std::string_view rule) const {
  size_t at = rule.find('@');
  // Without "@" there is no selector: the whole content is treated as one fragment, the rule is
  // the word to extract, and the result has exactly one string.
  if (at == std::string_view::npos) {
    return std::vector<std::string>{extract::from_fragment(content_, rule)};
  }
  // Splits at the first "@": "a.title@href" gives the selector "a.title" and the word "href". The
  // selector is not trimmed here, unlike in get_elements. A rule such as "@href" has an empty
  // selector and yields an empty list, not an error.
  std::string_view selector_text = rule.substr(0, at);
  std::string_view word = rule.substr(at + 1);
  if (selector_text.empty()) return std::vector<std::string>{};
  auto selector = css::Selector::parse(selector_text);
  if (!selector) return source_fail(SourceError::other(kInvalidSelector));
  html::Document doc = html::Document::parse(content_);
  extract::Extractor extractor(doc);
  std::vector<std::string> out;
  size_t total = 0;
  for (const GumboNode* e : selector->select(doc.document())) {
    out.push_back(extractor(e, word));
    total += out.back().size();
    // Checked after each element, so the loop stops at the first one that takes the total over.
    // The extractor's reparsed bytes have their own limit, since that work can grow even when the
    // extracted text stays small.
    if (total > kMaxExtractedBytes) return source_fail(too_much("extracted text"));
    if (extractor.reparsed_bytes() > kMaxExtractedBytes) return source_fail(too_much("HTML"));
  }
  return out;
}

SourceResult<std::string> HtmlAnalyzer::get_string(std::string_view rule) const {
  auto list = get_attr_list(rule);
  if (!list) return source_fail(list.error());
  // Matches are joined with two spaces, so "a" and "b" become "a  b"; no match gives an empty
  // string and no error.
  return join(*list, "  ");
}

SourceResult<std::vector<std::string>> HtmlAnalyzer::get_elements(std::string_view rule) const {
  auto selector = css::Selector::parse(trim_white_space(rule));
  if (!selector) return source_fail(SourceError::other(selector.error()));
  html::Document doc = html::Document::parse(content_);
  std::vector<std::string> out;
  size_t total = 0;
  for (const GumboNode* e : selector->select(doc.document())) {
    // Each match is written out with its own tags, so a match nested in another appears in both
    // strings and counts twice towards the limit.
    out.push_back(html::outer_html(e));
    total += out.back().size();
    if (total > kMaxExtractedBytes) return source_fail(too_much("HTML"));
  }
  return out;
}

// Default.

SourceResult<std::string> DefaultAnalyzer::get_string(std::string_view rule) const {
  // Once converted, the rule follows the same path as an HTML rule, with the same joining and size
  // limits. A rule that cannot be converted fails before the content is looked at.
  auto css_rule = convert_default_rule(rule);
  if (!css_rule) return source_fail(css_rule.error());
  return html_.get_string(*css_rule);
}

SourceResult<std::vector<std::string>> DefaultAnalyzer::get_attr_list(std::string_view rule) const {
  auto css_rule = convert_default_rule(rule);
  if (!css_rule) return source_fail(css_rule.error());
  return html_.get_attr_list(*css_rule);
}

SourceResult<std::vector<std::string>> DefaultAnalyzer::get_elements(std::string_view rule) const {
  auto css_rule = convert_default_rule(rule);
  if (!css_rule) return source_fail(css_rule.error());
  return html_.get_elements(*css_rule);
}

// Json.

SourceResult<JsonAnalyzer> JsonAnalyzer::parse(std::string_view content) {
  // Done on the raw text, before the parser builds any value.
  if (too_deep(content)) {
    return source_fail(
        SourceError::json("JSON nesting exceeds " + std::to_string(kMaxJsonDepth) + " levels"));
  }
  try {
    return JsonAnalyzer(nlohmann::ordered_json::parse(content));
  } catch (const nlohmann::ordered_json::exception& e) {
    // The library's "[json.exception.…] " tag is not for users.
    std::string_view what = e.what();
    // Turns "[json.exception.parse_error.101] parse error at…" into "parse error at…"; a message
    // without the closing "] " is kept whole.
    if (what.starts_with("[json.exception.")) {
      if (auto close = what.find("] "); close != std::string_view::npos)
        what.remove_prefix(close + 2);
    }
    // It quotes the input byte by byte, which can cut a character in two.
    return source_fail(SourceError::json(text::to_valid_utf8(what)));
  }
}

SourceResult<std::vector<nlohmann::ordered_json>> JsonAnalyzer::evaluate(
    std::string_view path) const {
  auto found = matches(value_, path);
  if (!found) return source_fail(found.error());
  std::vector<nlohmann::ordered_json> out;
  // No match becomes a single null, so a successful result is never empty.
  if (found->empty()) {
    out.emplace_back(nullptr);
    return out;
  }
  // Measured before the copies below are made, as those are what would use up the memory.
  if (too_large(*found)) return source_fail(too_much("JSON"));
  out.reserve(found->size());
  for (const auto* v : *found) out.push_back(*v);
  return out;
}

SourceResult<std::string> JsonAnalyzer::get_string(std::string_view rule) const {
  auto found = matches(value_, rule);
  if (!found) return source_fail(found.error());
  // Only the first match counts. No match is treated as null, which value_to_string refuses, so it
  // ends in "Invalid value type" and not in an empty string.
  return value_to_string(found->empty() ? null_value() : *found->front());
}

SourceResult<std::vector<std::string>> JsonAnalyzer::get_elements(std::string_view rule) const {
  auto found = matches(value_, rule);
  if (!found) return source_fail(found.error());
  if (too_large(*found)) return source_fail(too_much("JSON"));
  std::vector<std::string> out;
  size_t total = 0;
  // Appends first and then tells whether the total is still within the limit; on false the caller
  // drops the whole list and returns the error.
  auto add = [&](const jsonpath::Json& v) {
    out.push_back(compact(v));
    total += out.back().size();
    return total <= kMaxExtractedBytes;
  };
  if (found->empty()) {
    out.push_back("null");
  } else if (found->size() == 1 && found->front()->is_array()) {
    for (const auto& element : *found->front()) {
      if (!add(element)) return source_fail(too_much("JSON"));
    }
  } else {
    for (const auto* v : *found) {
      if (!add(*v)) return source_fail(too_much("JSON"));
    }
  }
  return out;
}

// These two overloads give other code the same conversion that get_string uses, one for each JSON
// type.
SourceResult<std::string> json_value_to_string(const nlohmann::json& value) {
  return value_to_string(value);
}

SourceResult<std::string> json_value_to_string(const nlohmann::ordered_json& value) {
  return value_to_string(value);
}

}  // namespace quire::book_source
