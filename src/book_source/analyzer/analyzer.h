#pragma once
// Content analyzers: one rule segment answered over one content, by CSS selectors on HTML,
// JSONPath on JSON, or the default syntax (converted to CSS, then answered as HTML).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "book_source/analyzer/source_error.h"

namespace quire::book_source {

// Numbered in this order: Json = 0, Html = 1, Default = 2.
enum class AnalyzerKind { Json = 0, Html = 1, Default = 2 };

// One analyzer per segment and content, owned by the rule evaluator for that segment.
class Analyzer {
 public:
  virtual ~Analyzer() = default;

  virtual AnalyzerKind kind() const = 0;

  // The rule's result as one string (Html: the attribute list joined by two spaces;
  // Json: the first matched value as text, "Invalid value type" for null/array/object).
  virtual SourceResult<std::string> get_string(std::string_view rule) const = 0;

  // Html (and Default, after conversion): "selector@word" extracted from every matching
  // element; a rule without "@" is one word applied to the whole content. Json: an error.
  virtual SourceResult<std::vector<std::string>> get_attr_list(std::string_view rule) const;

  // The rule's elements, each re-parseable by an analyzer of the same kind: outer HTML of
  // every matching element (empty when nothing matches), or compact JSON texts (a single
  // matched array gives its elements; nothing matched gives the one text "null").
  virtual SourceResult<std::vector<std::string>> get_elements(std::string_view rule) const = 0;
};

// Builds the analyzer of `kind` over `content`. Json parses the content strictly (the JSON
// parser's message on failure); Html and Default keep the text and cannot fail.
SourceResult<std::unique_ptr<Analyzer>> make_analyzer(AnalyzerKind kind, std::string content);

// CSS selectors plus an extractor word ("text", "html", "textNodes", "outerHtml",
// "innerHtml", or an attribute name). The HTML is parsed at each operation.
class HtmlAnalyzer final : public Analyzer {
 public:
  explicit HtmlAnalyzer(std::string content) : content_(std::move(content)) {}
  AnalyzerKind kind() const override { return AnalyzerKind::Html; }
  SourceResult<std::string> get_string(std::string_view rule) const override;
  SourceResult<std::vector<std::string>> get_attr_list(std::string_view rule) const override;
  SourceResult<std::vector<std::string>> get_elements(std::string_view rule) const override;
  const std::string& content() const { return content_; }

 private:
  std::string content_;
};

// The default syntax: each rule goes through convert_default_rule, then the Html analyzer.
class DefaultAnalyzer final : public Analyzer {
 public:
  explicit DefaultAnalyzer(std::string content) : html_(std::move(content)) {}
  AnalyzerKind kind() const override { return AnalyzerKind::Default; }
  SourceResult<std::string> get_string(std::string_view rule) const override;
  SourceResult<std::vector<std::string>> get_attr_list(std::string_view rule) const override;
  SourceResult<std::vector<std::string>> get_elements(std::string_view rule) const override;

 private:
  HtmlAnalyzer html_;
};

// JSONPath over one JSON value, parsed once at creation. Objects keep their key order.
class JsonAnalyzer final : public Analyzer {
 public:
  // Strict parse: only white space may follow the value.
  static SourceResult<JsonAnalyzer> parse(std::string_view content);
  explicit JsonAnalyzer(nlohmann::ordered_json value) : value_(std::move(value)) {}
  explicit JsonAnalyzer(const nlohmann::json& value) : value_(value) {}
  AnalyzerKind kind() const override { return AnalyzerKind::Json; }
  SourceResult<std::string> get_string(std::string_view rule) const override;
  SourceResult<std::vector<std::string>> get_elements(std::string_view rule) const override;
  // The matched values of the path in document order; one JSON null when nothing matched.
  SourceResult<std::vector<nlohmann::ordered_json>> evaluate(std::string_view path) const;
  const nlohmann::ordered_json& value() const { return value_; }

 private:
  nlohmann::ordered_json value_;
};

// A JSON value as rule text: a string's characters, a number in decimal (integers without a
// fraction, other numbers in the shortest form that reads back), "true"/"false"; null, an
// array or an object is the error "Invalid value type". Also used for template variables.
SourceResult<std::string> json_value_to_string(const nlohmann::json& value);
SourceResult<std::string> json_value_to_string(const nlohmann::ordered_json& value);

// Converts a default-syntax rule ("class.title.0@text") to CSS plus extractor
// (".title:nth-of-type(1) @text"). Errors: "Invalid rule: <part>" and integer-parse errors.
// A negative single index counts from the end: [-1] is the last element of its type.
SourceResult<std::string> convert_default_rule(std::string_view rule);

}  // namespace quire::book_source
