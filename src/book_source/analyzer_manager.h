#pragma once
// The rule language: @put/@get directives, {{ }} templates, analyzer segments, the && and ||
// combinators and the "##" replacement suffix, over the content analyzers.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "book_source/analyzer/analyzer.h"
#include "book_source/analyzer/source_error.h"

namespace quire::book_source {

// Glues list elements into one content between the segments of a list rule.
inline constexpr std::string_view kListSeparator = "_______split_______";

// The texts that start a new segment wherever they occur, in the order they are tried.
inline constexpr std::string_view kSegmentPrefixes[] = {
    "@css:",   "@json:",   "@http:",    "@xpath:",  "@match:",
    "@regex:", "@regexp:", "@replace:", "@encode:", "@decode:"};

struct RuleSegment {
  std::string rule;         // after stripping the analyzer prefix and cutting off "##..."
  std::string replacement;  // everything after the first "##", possibly empty
  AnalyzerKind kind = AnalyzerKind::Default;
  friend bool operator==(const RuleSegment&, const RuleSegment&) = default;
};

// Splits a rule at its segment prefixes and picks each segment's analyzer.
std::vector<RuleSegment> split_rule(std::string_view rule);

// Applies a replacement text ("pattern" or "pattern##substitute") to a non-empty result.
SourceResult<std::string> apply_replacement(std::string_view text, std::string_view replacement);

class AnalyzerManager {
 public:
  using Variables = std::map<std::string, std::string>;

  // One string from `rule` over `content`. `variables`, when given, is a JSON object whose
  // members answer the expressions of a template. May store values (@put).
  SourceResult<std::string> evaluate_string(std::string_view rule, std::string_view content,
                                            const nlohmann::json* variables = nullptr);
  // A list of strings from `rule` over `content`; no directives, no templates.
  SourceResult<std::vector<std::string>> evaluate_list(std::string_view rule,
                                                       std::string_view content) const;

  // The values stored by @put so far.
  const Variables& variables() const { return variables_; }

 private:
  SourceResult<std::string> string_part(const Analyzer& analyzer, const RuleSegment& segment,
                                        std::string_view text) const;
  SourceResult<std::vector<std::string>> list_part(const Analyzer& analyzer,
                                                   std::string_view text) const;

  Variables variables_;
};

}  // namespace quire::book_source
