#pragma once
// What every novel offers the reading view. The view is written once against this
// abstract class (held as a std::shared_ptr<Novel>); LocalNovel and NetworkNovel
// implement it. Everything but content() is synchronous and only looks at memory, so it
// is called on the interface thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "cache/history.h"
#include "runtime/app_error.h"
#include "runtime/runtime.h"

namespace quire::novel {

// Where a chapter is: its byte offset in a local file, or its URL for a network novel.
using ChapterLocator = std::variant<std::uint64_t, std::string>;

struct ChapterEntry {
  std::string title;
  ChapterLocator locator;
  friend bool operator==(const ChapterEntry&, const ChapterEntry&) = default;
};

// One row of the chapter selector: the title and its 0-based position.
struct ChapterTitle {
  std::string title;
  std::size_t index;
  friend bool operator==(const ChapterTitle&, const ChapterTitle&) = default;
};

// The history entry of a novel and the key it is stored under (the canonical path of a
// local novel, the URL of a network novel's book).
struct HistoryEntry {
  std::string key;
  cache::HistoryItem item;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// Messages shared by the implementations.
inline constexpr const char* kNoChapterInfo = "没有章节信息";
inline constexpr const char* kChapterListEmpty = "章节列表为空";
inline constexpr const char* kCurrentChapterMissing = "当前章节不存在";
inline constexpr const char* kChapterMissing = "章节不存在";
inline constexpr const char* kCancelled = "已取消";

using ContentFetch = std::function<Result<std::string>(std::stop_token)>;

class Novel {
 public:
  virtual ~Novel() = default;

  // The chapter entries in reading order; "没有章节信息" while the list is absent.
  virtual Result<std::vector<ChapterEntry>> chapter_list() const = 0;
  // (title, index) pairs for the chapter selector; errors as chapter_list.
  virtual Result<std::vector<ChapterTitle>> chapter_titles() const = 0;
  // The number of chapters; errors as chapter_list.
  virtual Result<std::size_t> chapter_count() const = 0;
  // The entry at the current index: "章节列表为空" when the list is absent,
  // "当前章节不存在" when the index is not below its length.
  virtual Result<ChapterEntry> current_chapter() const = 0;
  // Makes `index` current; "章节不存在" (and no change) when it is not below the length.
  virtual Result<void> set_chapter(std::size_t index) = 0;
  // Index ÷ number of chapters × 100 (never 100); the line percent × 100 for an empty
  // list; errors as chapter_list.
  virtual Result<double> progress_percent() const = 0;
  // The fetch of the current chapter's full text (line breaks as in the source), taken
  // now and run by whoever calls it, on a worker: it keeps what it needs alive (the
  // novel may go first). A stopped token stops it, a request in flight included; it then
  // ends with "已取消".
  virtual ContentFetch content_fetch() const = 0;
  // The same fetch started on the runtime; `stop` or cancelling the task stops it.
  runtime::Task<std::string> content(std::stop_token stop = {}) const {
    return runtime::spawn([fetch = content_fetch(), stop](std::stop_token own) {
      std::stop_source either;
      std::stop_callback on_stop(stop, [&] { either.request_stop(); });
      std::stop_callback on_own(own, [&] { either.request_stop(); });
      return fetch(either.get_token());
    });
  }

  virtual std::size_t current_chapter_index() const = 0;
  virtual double line_percent() const = 0;
  // Copies the reading view's position into the novel.
  virtual void set_position(std::size_t index, double line_percent) = 0;
  // Writes the novel's cache file with the current state.
  virtual Result<void> save_cache() = 0;
  // The history entry of this novel as it stands, read at `read_at`.
  virtual Result<HistoryEntry> history_entry(const cache::DateTime& read_at) const = 0;
  // Whether leaving the novel records anything (a network novel whose chapters were
  // never fetched writes neither its cache file nor a history entry).
  virtual bool records_progress() const { return true; }
  // A line for the chapter selector about how the chapters were found, when they were
  // not found the usual way (a local novel split by another heading pattern:
  // "已按「第…回」分章，共 120 回；按 r 更改"); nothing otherwise.
  virtual std::optional<std::string> heading_notice() const { return std::nullopt; }

  // The closing step of the reading view: copies the position in, writes the cache
  // file and returns the history entry (the page records it, cache::record_progress).
  // A failure to write the cache is returned before any entry is built.
  Result<HistoryEntry> finish_reading(std::size_t index, double line_percent,
                                      const cache::DateTime& read_at = cache::DateTime::now()) {
    set_position(index, line_percent);
    if (auto saved = save_cache(); !saved) return fail(saved.error());
    return history_entry(read_at);
  }
};

// Moving between chapters, as the reading view does it on top of the operations above.
// The result is the new current index when the move happened (the view then sets the
// line percent to 0 and reloads the content), nothing when the move does nothing, or the
// error of set_chapter (index, line percent and content are then left as they were).

// To current + 1, unless current is the last chapter.
Result<std::optional<std::size_t>> next_chapter(Novel& novel, std::size_t current);
// To current - 1, unless current is 0.
Result<std::optional<std::size_t>> previous_chapter(Novel& novel, std::size_t current);

}  // namespace quire::novel
