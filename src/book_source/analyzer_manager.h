#pragma once
// The rule language of book sources, evaluated over a Content:
//   pieces      a rule splits at JavaScript (<js>…</js>, @js:), which this engine does not run
//               (the error "需要JS"); @css:, @json: and @xpath: inside a rule also start a
//               new piece, which runs on the text the piece before gave;
//   @put:{k:rule, …} stores values, @get:{k} reads them ("" for an unknown key);
//   templates   a piece holding {{…}}, @get:{…}, legacy {$.…} or, on an AllInOne match, $N is
//               literal text with those references filled in;
//   modes       @@ or nothing (default syntax; JSONPath on JSON content), @css:, @json:, $.,
//               $[, @xpath:, // (XPath), and in list rules ":" (AllInOne regex), each prefix
//               matched without regard to case; a leading "-" reverses a list;
//   combinators &&, ||, %% (every value / the first non-empty / interleaved), where a failing
//               alternative counts as empty;
//   ##re##rep   cleanup of a string rule's value (every match; ### at the end: the first
//               match only, the rest discarded), several pairs in a row;
//   values      several values of a string rule are joined by line feeds.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "book_source/analyzer/source_error.h"
#include "book_source/content.h"

namespace quire::book_source {

// The error of a rule that needs a script.
inline constexpr std::string_view kNeedsScript = "需要JS";

class AnalyzerManager {
 public:
  using Variables = std::map<std::string, std::string>;

  AnalyzerManager() = default;
  // A copy has the variables and a cache of its own (copies run on other threads).
  AnalyzerManager(const AnalyzerManager& other) : variables_(other.variables_) {}
  AnalyzerManager& operator=(const AnalyzerManager& other) {
    if (this == &other) return *this;
    variables_ = other.variables_;
    caches_.reset();
    return *this;
  }
  AnalyzerManager(AnalyzerManager&&) = default;
  AnalyzerManager& operator=(AnalyzerManager&&) = default;

  // One string from `rule` over `content`. `variables`, when given, is a JSON object whose
  // members answer {{name}} in templates. May store values (@put).
  SourceResult<std::string> evaluate_string(std::string_view rule, std::string_view content,
                                            const nlohmann::json* variables = nullptr);
  // The elements of a list rule, each as text (outer HTML, compact JSON, the match).
  SourceResult<std::vector<std::string>> evaluate_list(std::string_view rule,
                                                       std::string_view content);

  SourceResult<std::string> string(std::string_view rule, const Content& content,
                                   const nlohmann::json* variables = nullptr);
  // A chapter's content rule: as `string`, with "text" keeping the lines of the page.
  SourceResult<std::string> chapter_text(std::string_view rule, const Content& content);
  SourceResult<std::vector<Content>> list(std::string_view rule, const Content& content);
  // The one content a list-like rule selects (its first element), for ruleBookInfo.init.
  SourceResult<Content> element(std::string_view rule, const Content& content);

  // The values stored by @put so far.
  const Variables& variables() const { return variables_; }
  Variables& variables() { return variables_; }

  struct Caches;

 private:
  Variables variables_;
  std::shared_ptr<Caches> caches_;  // parsed selectors, paths and patterns by their text
};

}  // namespace quire::book_source
