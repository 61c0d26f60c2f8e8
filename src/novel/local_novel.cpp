/*
 * Opens a local novel, keeps its chapter list and reading position, and reads chapter text from
 * byte ranges of the file. Opening takes the chapters from the cache record when size and
 * modification time still agree, and otherwise runs detection and carries the old position over.
 * Chapters are stored as start offsets alone, so a chapter ends where the next one starts, and the
 * code relies on the starts increasing. Reads and re-splits work on a shared open file and on
 * copied values, so they can run apart from the novel object; a re-split changes the novel only
 * once apply is called. The state goes back to disk through to_cache and save_record.
 */
#include "novel/local_novel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>

#include "cache/data_dir.h"
#include "novel/cache_parse.h"
#include "text/utf8.h"

namespace quire::novel {
namespace fs = std::filesystem;

namespace {

// Wraps errno in a std::error_code so that system calls and std::filesystem failures get their
// text from the same function.
AppError errno_error(int err) {
  return AppError::io(cache::io_error_text({err, std::system_category()}));
}

// Invalid bytes are replaced, so the result is for records and display. The cache file is looked
// up from the path itself, not from this text.
std::string path_text(const fs::path& p) {
  return text::to_valid_utf8(p.string());
}

}  // namespace

// The open file. Chapter reads hold the lock so their reads never interleave.
struct LocalNovel::File {
  explicit File(NovelFile f) : file(std::move(f)) {}
  NovelFile file;
  std::mutex mu;

  int fd() const { return file.fd(); }

  // Bytes [start, end), or [start, end of file) without `end`.
  Result<std::string> read(std::uint64_t start, std::optional<std::uint64_t> end) {
    std::lock_guard lock(mu);
    // The size is asked for at each read, not taken from the stamp of opening, because the file
    // may have changed since.
    struct stat st{};
    if (::fstat(fd(), &st) != 0) return fail(errno_error(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The file became shorter than a stored offset (checked before allocating, so a
    // wild offset in a hand-edited cache costs nothing).
    if (start > size || (end && *end > size)) return fail(AppError::io("early eof"));
    // Unsigned, so it needs start <= end; the increasing chapter starts provide that. A start
    // equal to the size with no end gives 0 and an empty string.
    const std::uint64_t want = (end ? *end : size) - start;
    if (want > kMaxChapterBytes) {
      // The size is rounded up to whole MB: 3,145,729 bytes, one more than 3 MB, shows as 4.
      // Rounding down could show a number equal to the limit it is said to exceed.
      return fail(AppError::message("章节过大：" + std::to_string((want + (1 << 20) - 1) >> 20) +
                                    " MB，超过 " + std::to_string(kMaxChapterBytes >> 20) +
                                    " MB 的上限"));
    }
    std::string bytes(want, '\0');
    std::size_t got = 0;
    // pread may return fewer bytes than asked for, so the loop goes on from start + got. A signal
    // is retried; 0 means the file ended early, having shrunk after the fstat.
    while (got < want) {
      ssize_t r = ::pread(fd(), bytes.data() + got, want - got, static_cast<off_t>(start + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(errno_error(errno));
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    // A chapter with a known end must be complete, since the offsets no longer fit a file that
    // stops before it.
    if (got < want) {
      if (end) return fail(AppError::io("early eof"));
      bytes.resize(got);  // the last chapter: whatever is there up to the end
    }
    return bytes;
  }
};

// Each chapter becomes a two-element array, [title, start]. Optional fields without a value are
// left out instead of being written as null, which from_json would refuse.
void to_json(cache::Json& j, const LocalNovelCache& c) {
  j = cache::Json::object();
  cache::Json chapters = cache::Json::array();
  for (const auto& [title, start] : c.chapters)
    chapters.push_back(cache::Json::array({title, start}));
  j["chapters"] = std::move(chapters);
  j["encoding"] = c.encoding;
  j["current_chapter"] = c.current_chapter;
  j["line_percent"] = c.line_percent;
  j["path"] = c.path;
  if (c.file_size) j["file_size"] = *c.file_size;
  if (c.file_mtime_ns) j["file_mtime_ns"] = *c.file_mtime_ns;
  if (c.heading_pattern) j["heading_pattern"] = *c.heading_pattern;
  if (c.heading_regex) j["heading_regex"] = *c.heading_regex;
}

// Reports a bad record by throwing. The fields are filled one after another, so `c` may be half
// written by then and must not be used after an exception.
void from_json(const cache::Json& j, LocalNovelCache& c) {
  if (!j.is_object()) throw cache::JsonError("invalid type: expected a map");
  // Offsets and indexes are unsigned integers: 5.0 or -1 do not pass.
  auto unsigned_key = [&](const char* key) {
    auto v = cache::required<cache::Json>(j, key);
    if (!v.is_number_unsigned())
      throw cache::JsonError(std::string("invalid type for `") + key + "`: expected u64");
    return v.get<std::uint64_t>();
  };
  auto chapters = cache::required<cache::Json>(j, "chapters");
  if (!chapters.is_array())
    throw cache::JsonError("invalid type for `chapters`: expected a sequence");
  c.chapters.clear();
  for (const auto& e : chapters) {
    if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_number_unsigned())
      throw cache::JsonError("invalid type for `chapters`: expected [title, offset]");
    c.chapters.emplace_back(e[0].get<std::string>(), e[1].get<std::uint64_t>());
  }
  c.encoding = cache::required<std::string>(j, "encoding");
  c.current_chapter = static_cast<std::size_t>(unsigned_key("current_chapter"));
  auto percent = cache::required<cache::Json>(j, "line_percent");
  if (!percent.is_number()) throw cache::JsonError("invalid type for `line_percent`: expected f64");
  c.line_percent = percent.get<double>();
  c.path = cache::required<std::string>(j, "path");
  // Cleared first, so that a key absent from the JSON does not leave an earlier value in a reused
  // object.
  c.file_size.reset();
  c.file_mtime_ns.reset();
  c.heading_pattern.reset();
  c.heading_regex.reset();
  if (auto it = j.find("file_size"); it != j.end()) {
    if (!it->is_number_unsigned())
      throw cache::JsonError("invalid type for `file_size`: expected u64");
    c.file_size = it->get<std::uint64_t>();
  }
  if (auto it = j.find("file_mtime_ns"); it != j.end()) {
    // Signed values pass, since a time before 1970 is negative. An unsigned value above INT64_MAX
    // would not fit the field and is refused.
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() &&
         it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
      throw cache::JsonError("invalid type for `file_mtime_ns`: expected i64");
    c.file_mtime_ns = it->get<std::int64_t>();
  }
  // Both keys follow the same rule, so the loop pairs each with a pointer to its field. A key that
  // is present must hold a string; null is an error, not an absent value.
  for (auto [key, field] : {std::pair{"heading_pattern", &c.heading_pattern},
                            std::pair{"heading_regex", &c.heading_regex}}) {
    if (auto it = j.find(key); it != j.end()) {
      if (!it->is_string())
        throw cache::JsonError(std::string("invalid type for `") + key + "`: expected a string");
      *field = it->get<std::string>();
    }
  }
}

namespace {

// The cache record of `canonical`, when it exists and is usable. Anything else (no
// file, bad JSON, a missing or mistyped key) means detection runs again.
std::optional<LocalNovelCache> read_cache(const fs::path& canonical) {
  auto file = cache::local_cache_file(canonical);
  if (!file) return std::nullopt;
  // The quick reader does not recurse; parse_json checks the depth before the general
  // reader does.
  auto read = cache::read_stored_file(*file, cache::kMaxStoredFileSize, false);
  // A failed read and a file that is not there end the same way: no record.
  if (!read || !*read) return std::nullopt;
  const std::string& text = **read;
  // The quick reader handles every record this program writes; anything it passes on
  // goes through the general JSON reader.
  LocalNovelCache record;
  // When the quick reader gives up, whatever it left in `record` is replaced as a whole by the
  // decoded value below.
  if (!parse_cache_quickly(text, record)) {
    // The parser throws more than its parse errors (a number out of range, for one):
    // whatever it throws, the record is unreadable.
    try {
      auto value = cache::parse_json(text);
      if (!value) return std::nullopt;
      auto decoded = cache::decode_json<LocalNovelCache>(*value, "");
      if (!decoded) return std::nullopt;
      record = std::move(*decoded);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // Detection never writes another encoding name or non-increasing starts: such a
  // hand-edited record is treated like an unreadable one.
  if (!text::encoding_from_name(record.encoding)) return std::nullopt;
  // Strictly increasing starts keep the chapter ranges non-empty and the subtraction in File::read
  // from wrapping. Lists of 0 or 1 chapters pass. The stored current chapter is not checked here,
  // so later code has to cope with an index past the end.
  for (std::size_t i = 1; i < record.chapters.size(); ++i) {
    if (record.chapters[i].second <= record.chapters[i - 1].second) return std::nullopt;
  }
  return record;
}

}  // namespace

// Opening may stream the whole file through detection, so it runs as a runtime task. The path is
// moved into the closure, which then depends on nothing of the caller's.
runtime::Task<std::shared_ptr<LocalNovel>> LocalNovel::from_path(fs::path path) {
  return runtime::spawn([path = std::move(path)] { return open(path); });
}

namespace {

// The index in `chapters` for a reader who was at `old_index` of `old_chapters`: the
// chapter of the same title (the nearest one when several share it), else the same
// index clamped to the new list.
std::size_t same_place(const std::vector<std::pair<std::string, std::uint64_t>>& old_chapters,
                       std::size_t old_index, const std::vector<LocalChapter>& chapters) {
  if (chapters.empty()) return 0;
  if (old_index < old_chapters.size()) {
    const std::string& title = old_chapters[old_index].first;
    std::optional<std::size_t> best;
    // Subtracts the smaller index from the larger, as an unsigned difference the other way round
    // would wrap.
    auto distance = [&](std::size_t i) { return i > old_index ? i - old_index : old_index - i; };
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      // The strict comparison keeps the earlier chapter on a tie: with an old index of 5 and the
      // title at 3 and 7, both are 2 away and 3 wins.
      if (chapters[i].title == title && (!best || distance(i) < distance(*best))) best = i;
    }
    if (best) return *best;
  }
  // With 10 new chapters and an old index of 12 this gives 9.
  return std::min(old_index, chapters.size() - 1);
}

}  // namespace

Result<std::shared_ptr<LocalNovel>> LocalNovel::open(const fs::path& path) {
  std::error_code ec;
  // Links and relative parts are resolved, so one file reached by different paths has one cache
  // record.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(AppError::io(cache::io_error_text(ec)));
  auto opened = open_novel_file(path);
  if (!opened) return fail(opened.error());

  std::shared_ptr<LocalNovel> novel(new LocalNovel());
  novel->path_ = canonical;
  // Taken before detection reads the file, so a later write shows as a different stamp when the
  // saved record is next compared.
  novel->stamp_ = opened->stamp();
  // Borrowed: `opened` owns the descriptor until it is moved into File at the end, so detection
  // has to use it before then.
  const int fd = opened->fd();
  std::optional<LocalNovelCache> record = read_cache(canonical);
  // Stays the default when the record names no pattern or from_id refuses the stored one.
  HeadingRule rule;
  if (record && record->heading_pattern) {
    if (auto stored = HeadingRule::from_id(*record->heading_pattern,
                                           record->heading_regex.value_or(std::string())))
      rule = std::move(*stored);
  }
  // A record without the stamp is trusted as records always were.
  const bool changed =
      record && ((record->file_size && *record->file_size != novel->stamp_.size) ||
                 (record->file_mtime_ns && *record->file_mtime_ns != novel->stamp_.mtime_ns));
  // An unchanged file takes its chapters from the record, and no text is scanned.
  if (record && !changed) {
    // The dereference relies on read_cache having refused records with an unknown encoding name.
    novel->encoding_ = *text::encoding_from_name(record->encoding);
    novel->chapters_.reserve(record->chapters.size());
    for (auto& [title, start] : record->chapters)
      novel->chapters_.push_back({std::move(title), start});
    novel->current_ = record->current_chapter;
    novel->line_percent_ = record->line_percent;
    novel->rule_ = std::move(rule);
    novel->from_cache_ = true;
  } else {
    // Falling back is allowed only for the default. A rule stored in the record is kept even if it
    // finds few chapters.
    auto detected = detect_novel(fd, rule, rule.is_default());
    if (!detected) return fail(detected.error());
    novel->encoding_ = detected->encoding;
    novel->chapters_ = std::move(detected->chapters);
    novel->rule_ = std::move(detected->rule);
    novel->fell_back_ = detected->fell_back;
    // The file changed since the record was written. The old chapter is looked up by title in the
    // new list, because its index and offset may have moved; the place within the chapter is kept
    // as it was.
    if (record) {
      novel->redetected_ = true;
      novel->current_ = same_place(record->chapters, record->current_chapter, novel->chapters_);
      novel->line_percent_ = record->line_percent;
    }
  }
  novel->file_ = std::make_shared<File>(std::move(*opened));
  return novel;
}

Result<std::vector<ChapterEntry>> LocalNovel::chapter_list() const {
  std::vector<ChapterEntry> out;
  out.reserve(chapters_.size());
  for (const auto& c : chapters_) out.push_back({c.title, c.start});
  return out;
}

Result<std::vector<ChapterTitle>> LocalNovel::chapter_titles() const {
  std::vector<ChapterTitle> out;
  out.reserve(chapters_.size());
  // The index goes out with the title; it is the one set_chapter accepts.
  for (std::size_t i = 0; i < chapters_.size(); ++i) out.push_back({chapters_[i].title, i});
  return out;
}

Result<ChapterEntry> LocalNovel::current_chapter() const {
  // The index can be past the end, from a stored record or from set_position. With no chapters
  // this fails for every index, though content_fetch can still read the file.
  if (current_ >= chapters_.size()) return fail(AppError::message(kCurrentChapterMissing));
  const auto& c = chapters_[current_];
  return ChapterEntry{c.title, c.start};
}

Result<void> LocalNovel::set_chapter(std::size_t index) {
  // Refuses a bad index and leaves the position as it was. On success only the index changes;
  // line_percent_ keeps its value, and set_position sets both.
  if (index >= chapters_.size()) return fail(AppError::message(kChapterMissing));
  if (index != current_) current_ = index;
  return {};
}

Result<double> LocalNovel::progress_percent() const {
  const std::size_t n = chapters_.size();
  // An index past the end (hand-edited cache) counts as the last chapter.
  return cache::history_percent(n == 0 ? 0 : std::min(current_, n - 1), n, line_percent_);
}

// Returns a function that does the reading later; nothing is read here. With chapters starting at
// 120, 5000 and 9000, chapter 0 covers bytes 0 to 4999, chapter 1 covers 5000 to 8999, and chapter
// 2 runs from 9000 to the end of the file.
ContentFetch LocalNovel::content_fetch() const {
  const std::size_t n = chapters_.size();
  // Without chapters there is nothing to choose instead, so any index reads it all.
  const std::size_t i = n == 0 ? 0 : current_;
  if (i >= n && n > 0) {
    // The error is delivered by the fetch itself, so the caller handles it in the same place as a
    // failed read.
    return [](std::stop_token) -> Result<std::string> {
      return fail(AppError::message(kCurrentChapterMissing));
    };
  }
  // Text before the first heading belongs to the first chapter; an empty list makes
  // the whole file chapter 0.
  std::uint64_t start = i == 0 ? 0 : chapters_[i].start;
  std::optional<std::uint64_t> end;
  // For the last chapter `end` stays empty, which lets read() take the file's size at that moment.
  if (i + 1 < n) end = chapters_[i + 1].start;
  // Captures the shared file and copies of the range and encoding, not `this`. A fetch already
  // handed out keeps its chapter when the position or the chapter list changes, and keeps the file
  // open if the novel goes away.
  return [file = file_, start, end,
          encoding = encoding_](std::stop_token stop) -> Result<std::string> {
    // Cancelling is looked at once, before the read; a read already begun runs to its end.
    if (stop.stop_requested()) return fail(AppError::message(kCancelled));
    auto bytes = file->read(start, end);
    if (!bytes) return fail(bytes.error());
    auto decoded = text::decode(*bytes, encoding);
    // One malformed sequence fails the whole chapter. Heading detection is more lenient and
    // replaces such bytes.
    if (decoded.malformed) return fail(AppError::message("解码错误"));
    return std::move(decoded.text);
  };
}

// Stores both values unchecked. progress_percent and byte_position clamp a bad index themselves,
// while current_chapter and content_fetch report it when there are chapters.
void LocalNovel::set_position(std::size_t index, double line_percent) {
  current_ = index;
  line_percent_ = line_percent;
}

LocalNovelCache LocalNovel::to_cache() const {
  LocalNovelCache c;
  c.chapters.reserve(chapters_.size());
  for (const auto& ch : chapters_) c.chapters.emplace_back(ch.title, ch.start);
  c.encoding = std::string(text::encoding_name(encoding_));
  c.current_chapter = current_;
  c.line_percent = line_percent_;
  c.path = path_text(path_);
  c.file_size = stamp_.size;
  c.file_mtime_ns = stamp_.mtime_ns;
  // The default is stored as the absence of both keys. A rule reached by falling back is stored
  // like a chosen one, so the next detection starts from it and does not fall back again. The
  // pattern text is needed only for a typed rule, as the others are rebuilt from their id.
  if (!rule_.is_default()) {
    c.heading_pattern = std::string(rule_.id());
    if (rule_.kind() == HeadingKind::Custom) c.heading_regex = rule_.pattern();
  }
  return c;
}

// Appears for any rule but the default, whether chosen or fallen back to. With 120 chapters under
// 第…回 it reads "已按「第…回」分章，共 120 回；按 r 更改".
std::optional<std::string> LocalNovel::heading_notice() const {
  if (rule_.is_default()) return std::nullopt;
  return "已按「" + rule_.name() + "」分章，共 " + std::to_string(chapters_.size()) + " " +
         std::string(rule_.unit()) + "；按 r 更改";
}

namespace {

// Chapter i's byte range in a file of `size` bytes (chapter 0 from the file's start).
std::pair<std::uint64_t, std::uint64_t> span_of(const std::vector<LocalChapter>& chapters,
                                                std::size_t i, std::uint64_t size) {
  // An index outside the list starts at 0, so an empty list gives the whole file as one span.
  const std::uint64_t start = i == 0 || i >= chapters.size() ? 0 : chapters[i].start;
  const std::uint64_t end = i + 1 < chapters.size() ? chapters[i + 1].start : size;
  // If the file is now shorter than the start, the span is empty instead of reversed: a start of
  // 9000 in 8000 bytes gives 9000 to 9000.
  return {start, std::max(start, end)};
}

}  // namespace

// Turns a chapter and a fraction of it into a file offset, which split_again and resplit take to
// find the place under another rule. In a chapter from 5000 to 9000, a fraction of 0.25 gives
// 6000.
std::uint64_t LocalNovel::byte_position(std::size_t index, double line_percent) const {
  if (!chapters_.empty()) index = std::min(index, chapters_.size() - 1);
  auto [start, end] = span_of(chapters_, chapters_.empty() ? 0 : index, stamp_.size);
  if (end <= start) return start;
  // A fraction outside 0 to 1 counts as 0, and so does NaN, which fails both comparisons.
  double p = line_percent >= 0 && line_percent <= 1 ? line_percent : 0;
  auto at = start + static_cast<std::uint64_t>(p * static_cast<double>(end - start));
  // A fraction of 1 would give the end, which is the first byte of the next chapter. The last
  // byte, 8999 in the example, keeps the position in its own chapter.
  return std::min(at, end - 1);
}

namespace {

Result<Resplit> split_file(LocalNovel::File& file, text::Encoding encoding, const HeadingRule& rule,
                           std::uint64_t position) {
  auto chapters = scan_headings(file.fd(), encoding, rule);
  if (!chapters) return fail(chapters.error());
  // The length of the last chapter needs the file's present size, not the one stamped at opening.
  auto now = file.file.restat();
  if (!now) return fail(now.error());
  Resplit out{rule, std::move(*chapters), 0, 0};
  // The last chapter starting at or before the position (chapter 0 starts at 0).
  auto after =
      std::upper_bound(out.chapters.begin(), out.chapters.end(), position,
                       [](std::uint64_t pos, const LocalChapter& c) { return pos < c.start; });
  // upper_bound finds the first chapter that starts after the position, so the one before it holds
  // the position. With starts 120, 5000 and 9000, position 6000 stops at index 2 and gives chapter
  // 1; position 50 stops at the beginning and stays in chapter 0.
  out.chapter = after == out.chapters.begin()
                    ? 0
                    : static_cast<std::size_t>(after - out.chapters.begin()) - 1;
  auto [start, end] = span_of(out.chapters, out.chapter, now->size);
  // Guards the division and the unsigned subtraction; otherwise the fraction stays 0. Position
  // 6000 in 5000 to 9000 gives 1000 / 4000 = 0.25, and a position beyond the end of the file is
  // held at 1.
  if (end > start && position >= start) {
    out.line_percent =
        std::min(1.0, static_cast<double>(position - start) / static_cast<double>(end - start));
  }
  return out;
}

}  // namespace

// Scans on the calling thread and leaves the novel unchanged; resplit does the same work as a
// task.
Result<Resplit> LocalNovel::split_again(const HeadingRule& rule, std::uint64_t position) const {
  return split_file(*file_, encoding_, rule, position);
}

runtime::Task<Resplit> LocalNovel::resplit(HeadingRule rule, std::uint64_t position) const {
  // Captures copies and the shared file but not `this`, so the task does not depend on the novel
  // staying alive or unchanged.
  return runtime::spawn([file = file_, encoding = encoding_, rule = std::move(rule), position] {
    return split_file(*file, encoding, rule, position);
  });
}

// Chapters, rule and position are replaced together, because the new index has a meaning only in
// the new list. The encoding and the open file stay. The fallback mark is cleared, as the rule now
// comes from a re-split and not from detection.
void LocalNovel::apply(Resplit split) {
  chapters_ = std::move(split.chapters);
  rule_ = std::move(split.rule);
  current_ = split.chapter;
  line_percent_ = split.line_percent;
  fell_back_ = false;
}

Result<void> LocalNovel::save_cache() {
  return save_record(to_cache());
}

// Writes the record as given, which may be an earlier snapshot from to_cache. The destination
// comes from path_, not from the path inside the record.
Result<void> LocalNovel::save_record(const LocalNovelCache& record) const {
  auto file = cache::local_cache_file(path_);
  if (!file) return fail(file.error());
  return cache::save_json(*file, record);
}

Result<HistoryEntry> LocalNovel::history_entry(const cache::DateTime& read_at) const {
  cache::LocalHistoryItem item;
  // With an index past the end the chapter title is left at its initial value, while the
  // percentage counts as the last chapter, so the entry can still be made.
  if (current_ < chapters_.size()) item.current_chapter = chapters_[current_].title;
  item.last_read_at = read_at;
  auto percent = progress_percent();
  if (!percent) return fail(percent.error());
  item.percent = *percent;
  item.title = path_text(path_.filename());
  return HistoryEntry{path_text(path_), std::move(item)};
}

}  // namespace quire::novel
