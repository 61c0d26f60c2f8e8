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
#include "text/encoding.h"

namespace quire::novel {

// The stored state of one local novel ("local/<md5 of the canonical path>.json").
struct LocalNovelCache {
  std::vector<std::pair<std::string, std::uint64_t>> chapters;
  std::string encoding;
  std::size_t current_chapter = 0;
  double line_percent = 0;
  std::string path;
  friend bool operator==(const LocalNovelCache&, const LocalNovelCache&) = default;
};

void to_json(cache::Json& j, const LocalNovelCache& c);
// Any key order; unknown keys ignored; all five keys required.
void from_json(const cache::Json& j, LocalNovelCache& c);

class LocalNovel final : public Novel {
 public:
  // Opens the novel on the runtime (see open).
  static runtime::Task<std::shared_ptr<LocalNovel>> from_path(std::filesystem::path path);

  // Opens the novel, blocking: canonical path, then the cache file when it reads
  // cleanly, or else encoding and chapter detection. A cache is also passed over when
  // it names an unknown encoding or its chapter starts do not increase.
  static Result<std::shared_ptr<LocalNovel>> open(const std::filesystem::path& path);

  Result<std::vector<ChapterEntry>> chapter_list() const override;
  Result<std::vector<ChapterTitle>> chapter_titles() const override;
  Result<std::size_t> chapter_count() const override { return chapters_.size(); }
  Result<ChapterEntry> current_chapter() const override;
  Result<void> set_chapter(std::size_t index) override;
  Result<double> progress_percent() const override;
  // Reads the current chapter's bytes under the file's lock: "early eof" when the file
  // is now shorter, "解码错误" when they do not decode. An index past the end of a
  // non-empty list (a hand-edited cache) fails with "当前章节不存在"; without chapters
  // the whole file is read whatever the index.
  runtime::Task<std::string> content() const override;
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
  LocalNovelCache to_cache() const;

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
  std::shared_ptr<File> file_;
};

}  // namespace quire::novel
