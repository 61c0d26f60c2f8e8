#pragma once
// The application's error value. Its display text is exactly what users see.
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quire {

enum class ErrorKind { Message, Warning, Io, Lock, Json, ParseBookSource, Task };

class AppError {
 public:
  AppError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  static AppError message(std::string text) { return {ErrorKind::Message, std::move(text)}; }
  static AppError warning(std::string text) { return {ErrorKind::Warning, std::move(text)}; }
  static AppError io(std::string text) { return {ErrorKind::Io, std::move(text)}; }
  static AppError lock(std::string text) { return {ErrorKind::Lock, std::move(text)}; }
  static AppError json(std::string text) { return {ErrorKind::Json, std::move(text)}; }
  static AppError book_source(std::string text) {
    return {ErrorKind::ParseBookSource, std::move(text)};
  }
  static AppError task(std::string text) { return {ErrorKind::Task, std::move(text)}; }

  ErrorKind kind() const { return kind_; }
  // The display text, without any prefix.
  const std::string& text() const { return text_; }
  const char* what() const { return text_.c_str(); }

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  ErrorKind kind_;
  std::string text_;
};

template <class T>
using Result = std::expected<T, AppError>;

// Shorthand for returning an error from a function returning Result<T>.
inline std::unexpected<AppError> fail(AppError e) {
  return std::unexpected(std::move(e));
}

// An unrecoverable failure of the running task. Leaving the UI loop it restores the
// terminal; inside a background task it becomes that task's error value.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message, bool fixed = true)
      : std::runtime_error(message), fixed_(fixed) {}
  std::string message() const { return what(); }
  // A fixed text is shown as it is; anything else becomes "Panic in async function".
  bool fixed() const { return fixed_; }

 private:
  bool fixed_;
};

}  // namespace quire
