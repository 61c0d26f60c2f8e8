#pragma once
// The reading history: the novels read, most recent first, and the folder last used.
//
// A History saves itself to "history.json" when it goes away (destroyed, or replaced by
// assignment); a failure of that save is ignored. A moved-from value does not save, and
// neither does one that still equals what was last loaded or saved (so a missing file is
// not created by merely reading it, and a hand edit is not overwritten by an unchanged
// value).
//
// Keeping the shared history in step with the reading pages: a reading page records
// into its own copy and into the shared history with `record_progress`, so the shared
// value, which is saved when it is replaced and when the program ends, always holds
// every entry recorded since it was loaded.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cache/json_file.h"
#include "runtime/app_error.h"

namespace quire::cache {

// A moment with the UTC offset it was recorded in.
struct DateTime {
  std::chrono::sys_time<std::chrono::nanoseconds> utc;
  int offset_seconds = 0;  // east of UTC

  // Now, in the local time zone.
  static DateTime now();
  // "2024-05-01T08:30:00+08:00", "…T08:30:00.5Z" (a fraction of 1 to 9 digits).
  static std::optional<DateTime> parse_rfc3339(std::string_view text);
  // "T" between date and time, seconds always, a fraction only when not zero (3, 6 or 9
  // digits), the offset as ±HH:MM or "Z".
  std::string to_rfc3339() const;
  // strftime-style text of the moment in the local time zone ("%Y-%m-%d %H:%M:%S"),
  // whatever offset it was recorded with.
  std::string format(const char* pattern) const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct LocalHistoryItem {
  std::string current_chapter;  // empty when the novel has no chapters
  DateTime last_read_at;
  double percent = 0;
  std::string title;  // the file name
  friend bool operator==(const LocalHistoryItem&, const LocalHistoryItem&) = default;
};

struct NetworkHistoryItem {
  std::string current_chapter;
  DateTime last_read_at;
  double percent = 0;
  std::string title;  // the book's name
  std::string book_source;
  friend bool operator==(const NetworkHistoryItem&, const NetworkHistoryItem&) = default;
};

// Stored as an object tagged by "type": "Local" or "Network".
using HistoryItem = std::variant<LocalHistoryItem, NetworkHistoryItem>;

// Progress in percent: chapter index / chapter count * 100, or, without chapters, the
// position in the text (0 to 1) * 100.
double history_percent(std::size_t chapter_index, std::size_t chapter_count, double text_position);

class History {
 public:
  static constexpr std::size_t kLimit = 100;

  // The folder (or file) last submitted in the file browser, canonical.
  std::optional<std::string> local_path;
  // (key, item), most recent first. Keys: a local novel's canonical path or a book URL.
  std::vector<std::pair<std::string, HistoryItem>> histories;

  History() = default;
  History(const History&) = default;
  History(History&& o) noexcept;
  History& operator=(const History& o);
  History& operator=(History&& o) noexcept;
  ~History();

  // "history.json": a file that cannot be opened is an empty history; a malformed one
  // an error with the parser's message.
  static Result<History> load();
  // A value read from the file is written as a merge with the file as it is now, which
  // another process may have written meanwhile: each key's entry with the later
  // `last_read_at`, the entries removed here since the last load or save left out unless
  // recorded again elsewhere since, the folder from whichever changed it. A file that no
  // longer reads is not overwritten. A value not read from the file is written as it is.
  Result<void> save() const;

  // The path submitted in the file browser, canonical (bytes that are not UTF-8 become
  // U+FFFD); null when it cannot be made so.
  void set_local_path(const std::filesystem::path& path);

  // Puts the entry at position 0; an entry with the same key is moved there, otherwise
  // the list is cut to `kLimit` entries by dropping the oldest.
  void add(std::string key, HistoryItem item);

 private:
  void save_quietly() const;
  std::string text() const;
  bool armed_ = true;
  // The record as last loaded or saved, when it came from or went to the file.
  mutable std::optional<std::string> synced_;
  // This value's entries and folder then, to tell what changed here from what changed
  // in the file.
  struct Snapshot;
  mutable std::shared_ptr<const Snapshot> base_;
};

// What a reading page does when a novel is closed: records the entry in its own copy
// and saves it (the error is returned; the page ends the program with "save history
// failed"), and records it in the shared history when there is one.
Result<void> record_progress(History& copy, History* shared, const std::string& key,
                             const HistoryItem& item);

void to_json(Json& j, const DateTime& t);
void from_json(const Json& j, DateTime& t);
void to_json(Json& j, const HistoryItem& item);
void from_json(const Json& j, HistoryItem& item);
void to_json(Json& j, const History& h);

}  // namespace quire::cache
