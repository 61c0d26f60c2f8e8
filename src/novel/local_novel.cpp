#include "novel/local_novel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "cache/data_dir.h"
#include "text/utf8.h"

namespace quire::novel {
namespace fs = std::filesystem;

namespace {

AppError errno_error(int err) { return AppError::io(cache::io_error_text({err, std::system_category()})); }

std::string path_text(const fs::path& p) { return text::to_valid_utf8(p.string()); }

}  // namespace

// The open file. Chapter reads hold the lock so their reads never interleave.
struct LocalNovel::File {
  int fd = -1;
  std::mutex mu;
  ~File() {
    if (fd >= 0) ::close(fd);
  }

  // Bytes [start, end), or [start, end of file) without `end`.
  Result<std::string> read(std::uint64_t start, std::optional<std::uint64_t> end) {
    std::lock_guard lock(mu);
    std::uint64_t want;
    if (end) {
      want = *end - start;
    } else {
      struct stat st {};
      if (::fstat(fd, &st) != 0) return fail(errno_error(errno));
      auto size = static_cast<std::uint64_t>(st.st_size);
      // The file became shorter than the chapter's start.
      if (size < start) return fail(AppError::io("early eof"));
      want = size - start;
    }
    std::string bytes(want, '\0');
    std::size_t got = 0;
    while (got < want) {
      ssize_t r = ::pread(fd, bytes.data() + got, want - got, static_cast<off_t>(start + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(errno_error(errno));
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (got < want) {
      if (end) return fail(AppError::io("early eof"));
      bytes.resize(got);  // the last chapter: whatever is there up to the end
    }
    return bytes;
  }
};

void to_json(cache::Json& j, const LocalNovelCache& c) {
  j = cache::Json::object();
  cache::Json chapters = cache::Json::array();
  for (const auto& [title, start] : c.chapters) chapters.push_back(cache::Json::array({title, start}));
  j["chapters"] = std::move(chapters);
  j["encoding"] = c.encoding;
  j["current_chapter"] = c.current_chapter;
  j["line_percent"] = c.line_percent;
  j["path"] = c.path;
}

void from_json(const cache::Json& j, LocalNovelCache& c) {
  if (!j.is_object()) throw cache::JsonError("invalid type: expected a map");
  c.chapters = cache::required<std::vector<std::pair<std::string, std::uint64_t>>>(j, "chapters");
  c.encoding = cache::required<std::string>(j, "encoding");
  c.current_chapter = cache::required<std::size_t>(j, "current_chapter");
  c.line_percent = cache::required<double>(j, "line_percent");
  c.path = cache::required<std::string>(j, "path");
}

namespace {

// Builds a LocalNovelCache straight from the parser's events, without a document tree:
// a record holds thousands of chapters and a cached opening has to stay cheap. Accepts
// what from_json accepts (any key order, unknown keys skipped, all five required).
class CacheReader : public nlohmann::json_sax<cache::Json> {
 public:
  explicit CacheReader(LocalNovelCache& out) : out_(out) {}
  bool complete() const { return seen_ == 0x1F; }

  bool null() override { return scalar(Value::Null); }
  bool boolean(bool) override { return scalar(Value::Other); }
  bool number_integer(number_integer_t v) override {
    if (v < 0) return scalar(Value::Other);
    return number(static_cast<std::uint64_t>(v), static_cast<double>(v));
  }
  bool number_unsigned(number_unsigned_t v) override { return number(v, static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override {
    if (skip_ > 0) return true;
    if (depth_ == 1 && key_ == Key::LinePercent) {
      out_.line_percent = v;
      seen_ |= 1 << 3;
      return true;
    }
    return false_unless_unknown();
  }
  bool string(string_t& v) override {
    if (skip_ > 0) return true;
    if (depth_ == 3 && field_ == 0) {
      out_.chapters.back().first = std::move(v);
      ++field_;
      return true;
    }
    if (depth_ == 1 && key_ == Key::Encoding) {
      out_.encoding = std::move(v);
      seen_ |= 1 << 1;
      return true;
    }
    if (depth_ == 1 && key_ == Key::Path) {
      out_.path = std::move(v);
      seen_ |= 1 << 4;
      return true;
    }
    return false_unless_unknown();
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (skip_ > 0 || (depth_ == 1 && key_ == Key::Unknown)) return enter_skip();
    if (depth_ != 0) return false;
    depth_ = 1;
    return true;
  }
  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    key_ = k == "chapters"          ? Key::Chapters
           : k == "encoding"        ? Key::Encoding
           : k == "current_chapter" ? Key::CurrentChapter
           : k == "line_percent"    ? Key::LinePercent
           : k == "path"            ? Key::Path
                                    : Key::Unknown;
    return true;
  }
  bool end_object() override {
    if (skip_ > 0) return leave_skip();
    depth_ = 0;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0 || (depth_ == 1 && key_ == Key::Unknown)) return enter_skip();
    if (depth_ == 1 && key_ == Key::Chapters) {
      out_.chapters.clear();
      depth_ = 2;
      return true;
    }
    if (depth_ == 2) {
      out_.chapters.emplace_back();
      field_ = 0;
      depth_ = 3;
      return true;
    }
    return false;
  }
  bool end_array() override {
    if (skip_ > 0) return leave_skip();
    if (depth_ == 3) {
      if (field_ != 2) return false;
      depth_ = 2;
      return true;
    }
    if (depth_ == 2) {
      seen_ |= 1 << 0;
      depth_ = 1;
      return true;
    }
    return false;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Key { Unknown, Chapters, Encoding, CurrentChapter, LinePercent, Path };
  enum class Value { Null, Other };

  bool scalar(Value) { return skip_ > 0 || false_unless_unknown(); }
  bool false_unless_unknown() const { return depth_ == 1 && key_ == Key::Unknown; }
  bool number(std::uint64_t u, double d) {
    if (skip_ > 0) return true;
    if (depth_ == 3 && field_ == 1) {
      out_.chapters.back().second = u;
      ++field_;
      return true;
    }
    if (depth_ == 1 && key_ == Key::CurrentChapter) {
      out_.current_chapter = static_cast<std::size_t>(u);
      seen_ |= 1 << 2;
      return true;
    }
    if (depth_ == 1 && key_ == Key::LinePercent) {
      out_.line_percent = d;
      seen_ |= 1 << 3;
      return true;
    }
    return false_unless_unknown();
  }
  bool enter_skip() {
    ++skip_;
    return true;
  }
  bool leave_skip() {
    --skip_;
    return true;
  }

  LocalNovelCache& out_;
  int depth_ = 0;  // 1 in the record, 2 in "chapters", 3 in one chapter
  int skip_ = 0;   // nesting inside the value of an unknown key
  int field_ = 0;  // fields read of the current chapter
  Key key_ = Key::Unknown;
  unsigned seen_ = 0;
};

// The cache record of `canonical`, when it exists and is usable. Anything else (no
// file, bad JSON, a missing or mistyped key) means detection runs again.
std::optional<LocalNovelCache> read_cache(const fs::path& canonical) {
  auto file = cache::local_cache_path(canonical);
  if (!file) return std::nullopt;
  int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      ssize_t r = ::read(fd, text.data() + got, text.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    text.resize(got);
  }
  ::close(fd);
  LocalNovelCache record;
  CacheReader reader(record);
  if (!cache::Json::sax_parse(text, &reader) || !reader.complete()) return std::nullopt;
  // Detection never writes another encoding name or non-increasing starts: such a
  // hand-edited record is treated like an unreadable one.
  if (!text::encoding_from_name(record.encoding)) return std::nullopt;
  for (std::size_t i = 1; i < record.chapters.size(); ++i) {
    if (record.chapters[i].second <= record.chapters[i - 1].second) return std::nullopt;
  }
  return record;
}

}  // namespace

runtime::Task<std::shared_ptr<LocalNovel>> LocalNovel::from_path(fs::path path) {
  return runtime::spawn([path = std::move(path)] { return open(path); });
}

Result<std::shared_ptr<LocalNovel>> LocalNovel::open(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(AppError::io(cache::io_error_text(ec)));

  std::shared_ptr<LocalNovel> novel(new LocalNovel());
  novel->path_ = canonical;
  if (auto record = read_cache(canonical)) {
    novel->encoding_ = *text::encoding_from_name(record->encoding);
    novel->chapters_.reserve(record->chapters.size());
    for (auto& [title, start] : record->chapters) novel->chapters_.push_back({std::move(title), start});
    novel->current_ = record->current_chapter;
    novel->line_percent_ = record->line_percent;
    novel->from_cache_ = true;
  } else {
    auto detected = detect_novel(canonical);
    if (!detected) return fail(detected.error());
    novel->encoding_ = detected->encoding;
    novel->chapters_ = std::move(detected->chapters);
  }
  auto file = std::make_shared<File>();
  file->fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) return fail(errno_error(errno));
  novel->file_ = std::move(file);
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
  for (std::size_t i = 0; i < chapters_.size(); ++i) out.push_back({chapters_[i].title, i});
  return out;
}

Result<ChapterEntry> LocalNovel::current_chapter() const {
  if (current_ >= chapters_.size()) return fail(AppError::message(kCurrentChapterMissing));
  const auto& c = chapters_[current_];
  return ChapterEntry{c.title, c.start};
}

Result<void> LocalNovel::set_chapter(std::size_t index) {
  if (index >= chapters_.size()) return fail(AppError::message(kChapterMissing));
  if (index != current_) current_ = index;
  return {};
}

Result<double> LocalNovel::progress_percent() const {
  const std::size_t n = chapters_.size();
  if (n == 0) return line_percent_ * 100.0;
  // An index past the end (hand-edited cache) counts as the last chapter.
  std::size_t i = std::min(current_, n - 1);
  return static_cast<double>(i) / static_cast<double>(n) * 100.0;
}

runtime::Task<std::string> LocalNovel::content() const {
  const std::size_t n = chapters_.size();
  const std::size_t i = current_;
  if (i > 0 && i >= n) {
    return runtime::spawn([]() -> Result<std::string> { return fail(AppError::message(kCurrentChapterMissing)); });
  }
  // Text before the first heading belongs to the first chapter; an empty list makes
  // the whole file chapter 0.
  std::uint64_t start = i == 0 ? 0 : chapters_[i].start;
  std::optional<std::uint64_t> end;
  if (i + 1 < n) end = chapters_[i + 1].start;
  auto file = file_;
  auto encoding = encoding_;
  return runtime::spawn([file, start, end, encoding]() -> Result<std::string> {
    auto bytes = file->read(start, end);
    if (!bytes) return fail(bytes.error());
    auto decoded = text::decode(*bytes, encoding);
    if (decoded.malformed) return fail(AppError::message("解码错误"));
    return std::move(decoded.text);
  });
}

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
  return c;
}

Result<void> LocalNovel::save_cache() {
  auto file = cache::local_cache_path(path_);
  if (!file) return fail(file.error());
  return cache::save_json(*file, to_cache());
}

Result<HistoryEntry> LocalNovel::history_entry(const cache::DateTime& read_at) const {
  cache::LocalHistoryItem item;
  if (current_ < chapters_.size()) item.current_chapter = chapters_[current_].title;
  item.last_read_at = read_at;
  auto percent = progress_percent();
  if (!percent) return fail(percent.error());
  item.percent = *percent;
  item.title = path_text(path_.filename());
  return HistoryEntry{path_text(path_), std::move(item)};
}

}  // namespace quire::novel
