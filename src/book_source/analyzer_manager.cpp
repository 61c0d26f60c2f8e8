/*
 * Evaluates rule strings against content by cutting a rule into segments and feeding the output of
 * each segment's analyzer to the next. evaluate_string first expands @put, then @get, then
 * {{...}}, while evaluate_list goes straight to the segments. Within a segment, string_part and
 * list_part resolve "&&" and "||" before they ask the analyzer. variables_ carries values from
 * @put to @get; since all @put forms in a rule run before its first @get, their order in the text
 * does not matter.
 */
#include "book_source/analyzer_manager.h"

#include <fmt/format.h>

#include "book_source/regex.h"
#include "text/utf8.h"

namespace quire::book_source {

using text::trim_white_space;

namespace {

// The analyzer table, consulted in order: a segment goes to the first row one of whose
// prefixes it starts with (a row without prefixes takes everything); the row's strip text is
// removed from the front.
struct AnalyzerRow {
  std::vector<std::string_view> starts;
  std::string_view strip;
  AnalyzerKind kind;
};

const std::vector<AnalyzerRow>& analyzer_table() {
  static const std::vector<AnalyzerRow> table = {
      {{"@css:"}, "@css:", AnalyzerKind::Html},
      {{"@json:", "$"}, "@json:", AnalyzerKind::Json},
      {{}, "", AnalyzerKind::Default},
  };
  return table;
}

// Returns views into s and always at least one piece, so "a&&" gives "a" and an empty piece. sep
// must not be empty, or the search would never advance.
std::vector<std::string_view> split_at(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// The lazy groups end at the first ":" and the first "}" after it: "@put:{k:a:b}" stores the
// result of rule "a:b" under "k".
const RE2& put_pattern() {
  static const RE2 re(R"(@put:\{(.+?):(.+?)\})");
  return re;
}
const RE2& get_pattern() {
  static const RE2 re(R"(@get:\{(.+?)\})");
  return re;
}
const RE2& template_pattern() {
  static const RE2 re(R"(\{\{(.+?)\}\})");
  return re;
}

// Calls `f(whole, groups)` for every match of `re` in `text`, left to right, and builds the
// text with each match replaced by what `f` returns.
template <class F>
SourceResult<std::string> substitute_matches(const RE2& re, std::string_view text, F f) {
  // One more than the pattern's own groups, because slot 0 holds the whole match.
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n));
  re2::StringPiece input(text.data(), text.size());
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size() &&
         re.Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), n)) {
    std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    std::vector<std::string_view> g;
    for (const auto& sp : groups) g.emplace_back(sp.data(), sp.size());
    auto piece = f(g);
    if (!piece) return source_fail(piece.error());
    out.append(*piece);
    // Continues in the original text after the match, so what f returned is not searched again.
    // The patterns used here all contain literal characters, so a match is never empty and pos
    // always moves forward.
    pos = start + groups[0].size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace

std::vector<RuleSegment> split_rule(std::string_view rule) {
  // The first segment starts at 0 whether or not a prefix stands there, so even an empty rule
  // yields one segment.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < rule.size();) {
    std::size_t len = 0;
    for (auto prefix : kSegmentPrefixes) {
      if (rule.substr(i).starts_with(prefix)) {
        len = prefix.size();
        break;
      }
    }
    if (len == 0) {
      ++i;
      continue;
    }
    // A prefix at the very start is already covered by the initial 0; adding it again would create
    // an empty first segment.
    if (i != 0) starts.push_back(i);
    i += len;
  }
  std::vector<RuleSegment> segments;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] : rule.size();
    std::string_view text = rule.substr(starts[k], end - starts[k]);
    RuleSegment seg;
    for (const auto& row : analyzer_table()) {
      bool matches = row.starts.empty();
      for (auto s : row.starts) matches = matches || text.starts_with(s);
      if (!matches) continue;
      // A rule that matched through "$" keeps it, since only the strip text is removed:
      // "@json:$.a" and "$.a" both become "$.a".
      if (!row.strip.empty() && text.starts_with(row.strip)) text.remove_prefix(row.strip.size());
      seg.kind = row.kind;
      break;
    }
    // Cuts at the first "##" only and leaves a second one for apply_replacement. "a##b##c" becomes
    // rule "a" with replacement "b##c", which later splits into pattern "b" and substitute "c".
    if (auto cut = text.find("##"); cut != std::string_view::npos) {
      seg.rule = std::string(text.substr(0, cut));
      seg.replacement = std::string(text.substr(cut + 2));
    } else {
      seg.rule = std::string(text);
    }
    segments.push_back(std::move(seg));
  }
  return segments;
}

SourceResult<std::string> apply_replacement(std::string_view text, std::string_view replacement) {
  if (replacement.empty()) return std::string(text);
  std::string_view pattern = replacement;
  std::string_view substitute;
  // Without a second "##" the substitute stays empty.
  if (auto cut = replacement.find("##"); cut != std::string_view::npos) {
    pattern = replacement.substr(0, cut);
    substitute = replacement.substr(cut + 2);
  }
  auto re = compile_pattern(pattern);
  if (!re) return source_fail(re.error());
  return replace_all(**re, text, substitute);
}

SourceResult<std::string> AnalyzerManager::string_part(const Analyzer& analyzer,
                                                       const RuleSegment& segment,
                                                       std::string_view text) const {
  // "&&" is split first and so binds looser than "||": "a||b&&c" joins the first non-empty result
  // of a and b with the result of c.
  if (text.find("&&") != std::string_view::npos) {
    std::vector<std::string> results;
    for (auto part : split_at(text, "&&")) {
      auto r = string_part(analyzer, segment, part);
      if (!r) return r;
      // Empty results are left out so that the join adds no stray separators.
      if (!r->empty()) results.push_back(std::move(*r));
    }
    return join(results, "  ");
  }
  if (text.find("||") != std::string_view::npos) {
    for (auto part : split_at(text, "||")) {
      auto r = string_part(analyzer, segment, part);
      // An error ends the search at once; only an empty result moves on to the next alternative.
      if (!r) return r;
      if (!r->empty()) return r;
    }
    return std::string();
  }
  auto got = analyzer.get_string(text);
  if (!got) return got;
  std::string_view trimmed = trim_white_space(*got);
  if (trimmed.empty()) return std::string();
  // Runs for each part separately, before any joining, so the pattern never sees the text of two
  // parts together.
  return apply_replacement(trimmed, segment.replacement);
}

SourceResult<std::vector<std::string>> AnalyzerManager::list_part(const Analyzer& analyzer,
                                                                  std::string_view text) const {
  // Same precedence as in string_part, but the lists are concatenated, and "||" takes the first
  // list that has an element.
  if (text.find("&&") != std::string_view::npos) {
    std::vector<std::string> all;
    for (auto part : split_at(text, "&&")) {
      auto r = list_part(analyzer, part);
      if (!r) return r;
      for (auto& e : *r) all.push_back(std::move(e));
    }
    return all;
  }
  if (text.find("||") != std::string_view::npos) {
    for (auto part : split_at(text, "||")) {
      auto r = list_part(analyzer, part);
      if (!r) return r;
      if (!r->empty()) return r;
    }
    return std::vector<std::string>{};
  }
  return analyzer.get_elements(text);
}

SourceResult<std::string> AnalyzerManager::evaluate_string(std::string_view rule_in,
                                                           std::string_view content,
                                                           const nlohmann::json* variables) {
  if (rule_in.empty()) return std::string();

  // @put:{key:rule} stores the value of the rule and disappears from the text.
  auto after_put =
      substitute_matches(put_pattern(), rule_in,
                         [&](const std::vector<std::string_view>& g) -> SourceResult<std::string> {
                           std::string key(trim_white_space(g[1]));
                           // The rule inside @put is evaluated on the same content, without the
                           // caller's variables. A failure there fails the whole rule.
                           auto value = evaluate_string(trim_white_space(g[2]), content, nullptr);
                           if (!value) return source_fail(value.error());
                           // Replaces an earlier value, so the last @put of a key wins.
                           variables_[key] = std::move(*value);
                           return std::string();
                         });
  if (!after_put) return after_put;

  // @get:{key} is replaced by the stored value.
  auto rule = substitute_matches(
      get_pattern(), *after_put,
      [&](const std::vector<std::string_view>& g) -> SourceResult<std::string> {
        std::string key(trim_white_space(g[1]));
        auto it = variables_.find(key);
        // An unknown key is an error rather than empty text.
        if (it == variables_.end()) {
          return source_fail(
              SourceError::other(fmt::format("the value of key {} is not found", key)));
        }
        return it->second;
      });
  if (!rule) return rule;

  // With a "{{" before the first "}}", the rule is a template: text outside the braces is copied
  // to the result as it stands and is not run as a rule. "/list/{{page}}" yields "/list/" followed
  // by the value of page.
  auto open = rule->find("{{");
  auto close = rule->find("}}");
  if (open != std::string::npos && close != std::string::npos && open < close) {
    return substitute_matches(
        template_pattern(), *rule,
        [&](const std::vector<std::string_view>& g) -> SourceResult<std::string> {
          std::string_view expr = trim_white_space(g[1]);
          // A variable with this exact name wins; otherwise the expression is evaluated as a rule
          // on the content.
          if (variables && variables->is_object()) {
            auto it = variables->find(std::string(expr));
            if (it != variables->end()) return json_value_to_string(*it);
          }
          return evaluate_string(expr, content, nullptr);
        });
  }

  std::string current(content);
  for (const auto& segment : split_rule(*rule)) {
    // current is moved into the analyzer and refilled below with the segment's result, which the
    // next segment then reads as its content.
    auto analyzer = make_analyzer(segment.kind, std::move(current));
    if (!analyzer) return source_fail(analyzer.error());
    auto r = string_part(**analyzer, segment, segment.rule);
    if (!r) return r;
    current = std::move(*r);
  }
  return current;
}

SourceResult<std::vector<std::string>> AnalyzerManager::evaluate_list(
    std::string_view rule, std::string_view content) const {
  auto segments = split_rule(rule);
  std::string current(content);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    auto analyzer = make_analyzer(segments[i].kind, std::move(current));
    if (!analyzer) return source_fail(analyzer.error());
    auto elements = list_part(**analyzer, segments[i].rule);
    if (!elements) return elements;
    // The next analyzer takes one text, so the elements are joined here and split again after the
    // last segment.
    current = join(*elements, kListSeparator);
  }
  // Splitting an empty text would give one empty element, so no matches must be handled here to
  // return an empty list.
  if (current.empty()) return std::vector<std::string>{};
  std::vector<std::string> out;
  for (auto piece : split_at(current, kListSeparator)) out.emplace_back(piece);
  return out;
}

}  // namespace quire::book_source
