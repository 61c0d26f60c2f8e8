#pragma once
// A novel read from one plain-text file, chapter by chapter, by byte offsets.
//
// Where the behaviour was ours to choose:
// - A cache record naming an encoding other than the four, or whose chapter starts do not
//   increase, is treated like an unreadable one: detection runs again.
// - A cached current chapter at or past the end of a non-empty list is kept as it is:
//   current_chapter() and content() report "当前章节不存在" until another chapter is
//   chosen; the history entry then has an empty chapter title and counts as the last
//   chapter (so its percent stays below 100). Without headings, where no chapter can
//   be chosen instead, any index reads the whole text.
// - UTF-16 files are cut into lines at the code unit U+000A, not at the byte 0A.
// - The cache file is named from the path made canonical at opening, not resolved again
//   when saving: closing a novel whose file was removed meanwhile still saves.
// - A record that stores the file's size and modification time is trusted only while
//   the file still has them; otherwise detection runs again (with the record's heading
//   pattern) and the reader keeps the chapter of the same title (the nearest one when
//   several share it), else the same index clamped to the new list, and the line
//   percent. A record without them is trusted as it is.
// - A chapter of more than kMaxChapterBytes bytes is not read (see content()).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cache/json_file.h"
#include "novel/detect.h"
#include "novel/novel.h"
#include "novel/novel_file.h"
#include "text/encoding.h"

namespace quire::novel {

// The stored state of one local novel ("local/<md5 of the canonical path>.json").
struct LocalNovelCache {
  std::vector<std::pair<std::string, std::uint64_t>> chapters;
  std::string encoding;
  std::size_t current_chapter = 0;
  double line_percent = 0;
  std::string path;
  // Optional: the file as it was when the chapters were found ("file_size",
  // "file_mtime_ns"), and the heading pattern when it is not the default
  // ("heading_pattern": a HeadingRule id; "heading_regex": a typed pattern).
  std::optional<std::uint64_t> file_size;
  std::optional<std::int64_t> file_mtime_ns;
  std::optional<std::string> heading_pattern;
  std::optional<std::string> heading_regex;
  friend bool operator==(const LocalNovelCache&, const LocalNovelCache&) = default;
};

void to_json(cache::Json& j, const LocalNovelCache& c);
// Any key order; unknown keys ignored; the first five keys required, the others optional
// (but of their type when present).
void from_json(const cache::Json& j, LocalNovelCache& c);

// The most bytes one chapter may span. The reading view holds a chapter's text decoded
// and wrapped whole (its line breaker counts in 32-bit positions), so a file without
// headings larger than this is refused at reading instead of taking gigabytes; the
// largest classics, 24 MB as one file, stay well inside.
inline constexpr std::uint64_t kMaxChapterBytes = std::uint64_t{64} << 20;

// The chapters of a novel split again with another heading pattern (LocalNovel::resplit).
struct Resplit {
  HeadingRule rule;
  std::vector<LocalChapter> chapters;
  std::size_t chapter = 0;  // the chapter holding the position asked about
  double line_percent = 0;  // where in that chapter the position lies, by bytes
};

class LocalNovel final : public Novel {
 public:
  // Opens the novel on the runtime (see open).
  static runtime::Task<std::shared_ptr<LocalNovel>> from_path(std::filesystem::path path);

  // Opens the novel, blocking: canonical path, a regular file ("不是普通文件: <path>"
  // otherwise, never opened or waited on), then the cache file when it reads cleanly,
  // or else encoding and chapter detection (falling back to a listed pattern when the
  // default plainly failed). A cache is also passed over when it names an unknown
  // encoding or its chapter starts do not increase; a cache whose stored size or time
  // differs from the file's runs detection again, keeping the reader's place.
  static Result<std::shared_ptr<LocalNovel>> open(const std::filesystem::path& path);

  Result<std::vector<ChapterEntry>> chapter_list() const override;
  Result<std::vector<ChapterTitle>> chapter_titles() const override;
  Result<std::size_t> chapter_count() const override { return chapters_.size(); }
  Result<ChapterEntry> current_chapter() const override;
  Result<void> set_chapter(std::size_t index) override;
  Result<double> progress_percent() const override;
  // Reads the current chapter's bytes under the file's lock: "early eof" when the file
  // is now shorter, "解码错误" when they do not decode, "章节过大…" when it spans more
  // than kMaxChapterBytes. An index past the end of a non-empty list (a hand-edited
  // cache) fails with "当前章节不存在"; without chapters the whole file is read
  // whatever the index.
  ContentFetch content_fetch() const override;
  std::size_t current_chapter_index() const override { return current_; }
  double line_percent() const override { return line_percent_; }
  void set_position(std::size_t index, double line_percent) override;
  Result<void> save_cache() override;
  // A local entry keyed by the canonical path: title the file name, current chapter its
  // title (empty when the list is empty or the index lies beyond it), percent as
  // progress_percent.
  Result<HistoryEntry> history_entry(const cache::DateTime& read_at) const override;

  const std::filesystem::path& path() const { return path_; }
  text::Encoding encoding() const { return encoding_; }
  const std::vector<LocalChapter>& chapters() const { return chapters_; }
  // Whether this opening took its state from the cache file (no detection ran).
  bool opened_from_cache() const { return from_cache_; }
  // Whether a cache file was found but the file had changed, so detection ran again.
  bool redetected_after_change() const { return redetected_; }
  // The size and modification time of the file at opening (what to_cache stores).
  const FileStamp& stamp() const { return stamp_; }
  LocalNovelCache to_cache() const;

  // The heading pattern the chapters were found with.
  const HeadingRule& heading_rule() const { return rule_; }
  // Whether this opening chose `heading_rule()` because the default plainly failed.
  bool heading_fell_back() const { return fell_back_; }
  std::optional<std::string> heading_notice() const override;

  // The byte offset that chapter `index` at `line_percent` stands for (its start plus the
  // percent of its bytes), for resplit.
  std::uint64_t byte_position(std::size_t index, double line_percent) const;
  // Splits the file again with `rule`, on the runtime (the file is streamed once, in its
  // known encoding): the new chapters and the one holding byte `position`. Changes
  // nothing; apply() adopts the result.
  runtime::Task<Resplit> resplit(HeadingRule rule, std::uint64_t position) const;
  // The same, blocking, for a worker that is already off the interface thread (it
  // touches only the open file, never the novel's chapters or position).
  Result<Resplit> split_again(const HeadingRule& rule, std::uint64_t position) const;
  // Adopts a resplit on the interface thread: chapters, pattern, current chapter and
  // line percent. The cache file keeps them from the next save_cache(), or at once
  // through save_record(to_cache()) on a worker.
  void apply(Resplit split);
  // Writes `record` (taken with to_cache() on the interface thread) to this novel's
  // cache file; touches nothing of the novel but its path, so a worker may run it.
  Result<void> save_record(const LocalNovelCache& record) const;

  // The text of chapter `index` of `chapters` in `file` (what content() runs).
  struct File;

 private:
  LocalNovel() = default;

  std::filesystem::path path_;
  text::Encoding encoding_ = text::Encoding::Utf8;
  std::vector<LocalChapter> chapters_;
  std::size_t current_ = 0;
  double line_percent_ = 0;
  bool from_cache_ = false;
  bool redetected_ = false;
  bool fell_back_ = false;
  HeadingRule rule_;
  FileStamp stamp_;
  std::shared_ptr<File> file_;
};

}  // namespace quire::novel
