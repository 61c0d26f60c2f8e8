#pragma once
// The error value of the book-source engine. Its display text is exactly what users see.
#include <expected>
#include <string>
#include <utility>

#include "runtime/app_error.h"

namespace quire::book_source {

enum class SourceErrorKind { Json, IO, Regex, JsonPath, Warning, Http, ParseError, OtherError };

class SourceError {
 public:
  SourceError(SourceErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  // A JSON read or write error (the JSON library's message).
  static SourceError json(std::string text) { return {SourceErrorKind::Json, std::move(text)}; }
  static SourceError io(std::string text) { return {SourceErrorKind::IO, std::move(text)}; }
  // A regular expression that does not compile (the regex engine's message).
  static SourceError regex(std::string text) { return {SourceErrorKind::Regex, std::move(text)}; }
  // A JSONPath that does not parse (the evaluator's message).
  static SourceError json_path(std::string text) {
    return {SourceErrorKind::JsonPath, std::move(text)};
  }
  static SourceError warning(std::string text) {
    return {SourceErrorKind::Warning, std::move(text)};
  }
  // An HTTP client error.
  static SourceError http(std::string text) { return {SourceErrorKind::Http, std::move(text)}; }
  // An integer that does not parse (the integer parser's message).
  static SourceError parse_error(std::string text) {
    return {SourceErrorKind::ParseError, std::move(text)};
  }
  // A message of the engine's own ("Invalid selector", "explore rule is none", ...).
  static SourceError other(std::string text) {
    return {SourceErrorKind::OtherError, std::move(text)};
  }

  SourceErrorKind kind() const { return kind_; }
  // The display text: the carried library message or the engine's own text, no prefix.
  const std::string& text() const { return text_; }
  const char* what() const { return text_.c_str(); }

  friend bool operator==(const SourceError&, const SourceError&) = default;

 private:
  SourceErrorKind kind_;
  std::string text_;
};

template <class T>
using SourceResult = std::expected<T, SourceError>;

// Shorthand for returning an error from a function returning SourceResult<T>.
inline std::unexpected<SourceError> source_fail(SourceError e) {
  return std::unexpected(std::move(e));
}

// The application-level error carrying this engine error.
inline AppError to_app_error(const SourceError& e) {
  return AppError::book_source(e.text());
}

}  // namespace quire::book_source
