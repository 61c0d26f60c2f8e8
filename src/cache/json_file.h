#pragma once
// The common rules for reading and writing the stored JSON files.
//
// Records convert through nlohmann's ADL hooks on `nlohmann::ordered_json`:
//   void to_json(nlohmann::ordered_json&, const T&);    // keys in declared order
//   void from_json(const nlohmann::ordered_json&, T&);  // throw cache::JsonError on bad input
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/app_error.h"

namespace quire::cache {

using Json = nlohmann::ordered_json;

// Thrown by from_json for a missing or wrongly typed key; load_json adds the position.
struct JsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A JSON library message without its "[json.exception.…] " tag.
std::string without_library_tag(std::string_view what);

// `missing field `name``, as readers of records report a required key that is absent.
[[noreturn]] void missing_field(const std::string& name);
// Reads a required key (missing_field when absent; a type error names the expected type).
template <class T>
T required(const Json& j, const std::string& key) {
  auto it = j.find(key);
  if (it == j.end()) missing_field(key);
  try {
    return it->template get<T>();
  } catch (const nlohmann::json::exception& e) {
    throw JsonError(std::string("invalid type for `") + key +
                    "`: " + without_library_tag(e.what()));
  }
}

// The deepest nesting of arrays and objects a JSON text may have. The library's parse,
// copies and comparisons recurse; deeper text is refused before any of them runs.
inline constexpr int kMaxJsonDepth = 512;
// Fails with "JSON nesting exceeds 512 levels at line L column C" (the bracket that opens
// level 513) when the text nests deeper; strings are skipped. Linear, no recursion.
Result<void> check_json_depth(std::string_view text);

// Parses a whole text as one JSON value (its depth checked first) (whitespace may follow). Errors
// carry the parser's message with line and column.
Result<Json> parse_json(std::string_view text);
// Pretty-printed with two spaces, ": " between key and value, keys in stored order.
std::string dump_json(const Json& j);

// The most a stored file may hold, far above any file this program writes.
inline constexpr std::size_t kMaxStoredFileSize = std::size_t{64} << 20;

// Reads a stored file whole. Empty when it cannot be opened (missing, not permitted).
// Only a regular file is read: a FIFO, device or socket is an error and is never waited
// on, and so is a file holding more than `limit` bytes; a folder is the read's error.
// Every stored file is JSON: one nesting deeper than kMaxJsonDepth is an error too, unless
// `check_depth` is false for a caller that parses without recursion (and checks the depth
// itself, with parse_json, before any recursive parse).
Result<std::optional<std::string>> read_stored_file(const std::filesystem::path& path,
                                                    std::size_t limit = kMaxStoredFileSize,
                                                    bool check_depth = true);

// A parsed file: its value, whether the file could be opened at all, and the position
// of its last character (" at line L column C"), which record errors are reported at.
struct LoadedJson {
  Json value;
  bool opened = false;
  std::string end_position;
};
Result<LoadedJson> load_json_value(const std::filesystem::path& path);

// Converts a parsed value to record T; errors carry `position`.
template <class T>
Result<T> decode_json(const Json& value, const std::string& position) {
  try {
    return value.template get<T>();
  } catch (const JsonError& e) {
    return fail(AppError::json(e.what() + position));
  } catch (const nlohmann::json::exception& e) {
    return fail(AppError::json(without_library_tag(e.what()) + position));
  }
}

// Reads the file as record T. A file that cannot be opened gives `fallback`.
template <class T>
Result<T> load_json(const std::filesystem::path& path, T fallback) {
  auto v = load_json_value(path);
  if (!v) return fail(v.error());
  if (!v->opened) return fallback;
  return decode_json<T>(v->value, v->end_position);
}

// Writes the whole text to `path` through a temporary file in the same folder that is
// flushed and renamed over the target, so an interrupted save never truncates it; the
// folder is synced after the rename. Only a regular file or a missing one is replaced: a
// link is followed to a regular file (kept a link) or to a missing file in an existing
// folder; any other target is the error "不是普通文件: <path>" and nothing is created.
// Temporary files of the same target that a killed save left behind are removed first.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data);
Result<void> save_json_value(const std::filesystem::path& path, const Json& j);
template <class T>
Result<void> save_json(const std::filesystem::path& path, const T& record) {
  Json j;
  try {
    j = record;
  } catch (const std::exception& e) {
    return fail(AppError::json(without_library_tag(e.what())));
  }
  return save_json_value(path, j);
}

}  // namespace quire::cache
