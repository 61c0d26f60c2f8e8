/*
 * Keeps the reading history: a list of keyed items, newest first, stored as JSON together with a
 * local path. A History saves itself on destruction and before being assigned over, unless it is
 * disarmed or its text equals the last synced text. load and save also remember a snapshot of the
 * value at that sync. When the file has changed since, save merges three ways between this value,
 * the file and the snapshot, so several holders can write one file without losing each other's
 * entries.
 */
#include "cache/history.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "cache/data_dir.h"
#include "text/utf8.h"

namespace quire::cache {

namespace chr = std::chrono;

namespace {

// Reads exactly n ASCII digits at pos, refusing signs, spaces and a range past the end. `out` is
// meaningful just when this returns true. Callers ask for at most four digits, so the int cannot
// overflow.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Shifts the moment by its own stored offset and breaks it down as if it were UTC, so the
// machine's time zone plays no part. 23:30 UTC with an offset of 28800 becomes 07:30 the next day.
std::tm wall_tm(const DateTime& t) {
  auto secs = chr::floor<chr::seconds>(t.utc) + chr::seconds(t.offset_seconds);
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return tm;
}

}  // namespace

DateTime DateTime::now() {
  auto now = chr::system_clock::now();
  std::time_t tt = chr::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // The offset in force now is stored with the moment, so the time can later be written as the
  // clock showed it here.
  return DateTime{chr::time_point_cast<chr::nanoseconds>(now), static_cast<int>(tm.tm_gmtoff)};
}

// Reads date and time at fixed positions, then an optional fraction, then a required zone.
// Anything else gives nullopt.
std::optional<DateTime> DateTime::parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test comes before the direct indexing below; digits checks its own bounds, so it
  // may run first.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  chr::year_month_day ymd{chr::year(y), chr::month(static_cast<unsigned>(mo)),
                          chr::day(static_cast<unsigned>(d))};
  // ok() refuses dates such as 30 February. A leap second written as :60 is refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::size_t pos = 19;
  long long frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, since a nanosecond is the finest step
      // held.
      if (n < 9) frac = frac * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" is read as 5 and becomes 500000000.
    for (std::size_t i = n; i < 9; ++i) frac *= 10;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // The length is tested before the colon is indexed, as the text may end right after the hours.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // "-05:30" gives -(18000 + 1800) = -19800 seconds.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Trailing characters make the whole text invalid.
  if (pos != s.size()) return std::nullopt;
  auto wall = chr::sys_days(ymd) + chr::hours(h) + chr::minutes(mi) + chr::seconds(se);
  // Nanoseconds since 1970 in 64 bits reach the years 1677 to 2262; a moment outside
  // them is not a time this program can hold.
  const auto utc_secs = (wall - chr::seconds(offset)).time_since_epoch().count();
  // The extra second taken off leaves room for the fraction, which is added after this check.
  constexpr long long kLimit = std::numeric_limits<long long>::max() / 1'000'000'000 - 1;
  if (utc_secs > kLimit || utc_secs < -kLimit) return std::nullopt;
  // Local time minus offset is UTC: 08:00+08:00 is stored as 00:00 UTC with offset 28800.
  return DateTime{
      chr::time_point_cast<chr::nanoseconds>(wall - chr::seconds(offset)) + chr::nanoseconds(frac),
      offset};
}

std::string DateTime::to_rfc3339() const {
  std::tm tm = wall_tm(*this);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Flooring keeps this between 0 and 999999999 for moments before 1970 as well.
  long long ns = (utc - chr::floor<chr::seconds>(utc)).count();
  if (ns != 0) {
    // Uses the shortest of 3, 6 or 9 digits that loses nothing: 500000000 gives ".500", 250000
    // gives ".000250" and 1500 gives ".000001500".
    if (ns % 1000000 == 0) {
      out += fmt::format(".{:03}", ns / 1000000);
    } else if (ns % 1000 == 0) {
      out += fmt::format(".{:06}", ns / 1000);
    } else {
      out += fmt::format(".{:09}", ns);
    }
  }
  if (offset_seconds == 0) {
    out += 'Z';
  } else {
    // The sign is written separately so that the divisions work on a positive number: -19800 gives
    // 5 and 30, hence "-05:30". Odd seconds in an offset are not written.
    int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    out += fmt::format("{}{:02}:{:02}", offset_seconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  }
  return out;
}

// Shows the moment in the machine's current time zone, not in the stored offset that to_rfc3339
// uses.
std::string DateTime::format(const char* pattern) const {
  std::time_t tt =
      static_cast<std::time_t>(chr::floor<chr::seconds>(utc).time_since_epoch().count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[256];
  // strftime returns 0 when the result does not fit the buffer, which gives an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// Without chapters the position, a fraction of the text, is scaled: 0.25 gives 25. Otherwise the
// chapters before this one count and the position is ignored: index 3 of 12 gives 25, and the last
// chapter, index 11, about 91.7.
double history_percent(std::size_t chapter_index, std::size_t chapter_count, double text_position) {
  if (chapter_count == 0) return text_position * 100.0;
  return static_cast<double>(chapter_index) / static_cast<double>(chapter_count) * 100.0;
}

History::History(History&& o) noexcept
    : local_path(std::move(o.local_path)),
      histories(std::move(o.histories)),
      armed_(o.armed_),
      synced_(std::move(o.synced_)),
      base_(std::move(o.base_)) {
  // The source is left with moved-out lists; disarming it keeps its destructor from saving them.
  o.armed_ = false;
}

History& History::operator=(const History& o) {
  if (this == &o) return *this;
  // The old contents are about to be replaced, so unsaved changes in them are written first.
  save_quietly();
  local_path = o.local_path;
  histories = o.histories;
  // A copy saves itself even when its source was disarmed, whereas a move takes over the source's
  // state.
  armed_ = true;
  synced_ = o.synced_;
  base_ = o.base_;
  return *this;
}

History& History::operator=(History&& o) noexcept {
  if (this == &o) return *this;
  save_quietly();
  local_path = std::move(o.local_path);
  histories = std::move(o.histories);
  armed_ = o.armed_;
  synced_ = std::move(o.synced_);
  base_ = std::move(o.base_);
  o.armed_ = false;
  return *this;
}

History::~History() {
  save_quietly();
}

namespace {
std::string history_text(const Json& j) {
  // A name that is not valid UTF-8 is written with U+FFFD rather than failing the save.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}
}  // namespace

std::string History::text() const {
  return history_text(Json(*this));
}

// Used by the destructor and the noexcept move, so neither an exception nor a failed save may get
// out; both are dropped.
void History::save_quietly() const {
  if (!armed_) return;
  try {
    // A value that was never synced has nothing to compare with and goes on to save.
    if (synced_ && *synced_ == text()) return;
    (void)save();
  } catch (...) {
  }
}

namespace {

// The stored record, read without the saving side effect of History: a value that
// fails half-way through reading must not overwrite the file it came from.
struct StoredHistory {
  std::optional<std::string> local_path;
  std::vector<std::pair<std::string, HistoryItem>> histories;
  // save compares the file with the snapshot through this, to see whether someone else wrote in
  // between.
  friend bool operator==(const StoredHistory&, const StoredHistory&) = default;
};

// Both fields must be present, though local_path may be null. One malformed entry throws and so
// fails the whole read, instead of being skipped.
void from_json(const Json& j, StoredHistory& h) {
  if (!j.is_object()) throw JsonError("invalid type: expected a history object");
  auto lp = j.find("local_path");
  if (lp == j.end()) missing_field("local_path");
  if (lp->is_null()) {
    h.local_path.reset();
  } else if (lp->is_string()) {
    h.local_path = lp->get<std::string>();
  } else {
    throw JsonError("invalid type for `local_path`: expected a string or null");
  }
  auto list = j.find("histories");
  if (list == j.end()) missing_field("histories");
  if (!list->is_array()) throw JsonError("invalid type for `histories`: expected a sequence");
  h.histories.clear();
  for (const auto& pair : *list) {
    if (!pair.is_array() || pair.size() != 2) {
      throw JsonError(fmt::format("invalid length {}, expected a tuple of size 2",
                                  pair.is_array() ? pair.size() : 0));
    }
    if (!pair[0].is_string()) throw JsonError("invalid type: expected a string key");
    h.histories.emplace_back(pair[0].get<std::string>(), pair[1].get<HistoryItem>());
  }
}

}  // namespace

// Gives the record a name inside History, so that base_ can point to it while StoredHistory stays
// local to this file.
struct History::Snapshot : StoredHistory {};

namespace {

// Compares moments in UTC, so items recorded under different offsets order correctly.
chr::sys_time<chr::nanoseconds> read_at(const HistoryItem& item) {
  return std::visit([](const auto& v) { return v.last_read_at.utc; }, item);
}

// Returns the first match, or null. The pointer goes into the list and lasts until the list
// changes.
const HistoryItem* find_entry(const std::vector<std::pair<std::string, HistoryItem>>& list,
                              const std::string& key) {
  for (const auto& [k, item] : list) {
    if (k == key) return &item;
  }
  return nullptr;
}

// `mine` (this value), `theirs` (the file now) and `base` (this value when last synced).
StoredHistory merge(const StoredHistory& mine, const StoredHistory& theirs,
                    const StoredHistory& base) {
  StoredHistory out;
  // A path changed here since the last sync wins, even if the file's path changed too; otherwise
  // the file's is taken.
  out.local_path = mine.local_path != base.local_path ? mine.local_path : theirs.local_path;
  // An entry missing on one side that the other had at the last sync was removed there;
  // it stays removed unless the side that has it recorded it again since.
  auto removed_there = [&](const std::string& key, const HistoryItem& item) {
    const HistoryItem* old = find_entry(base.histories, key);
    // Suppose the snapshot has a book read at 10:00 and one side lacks it now. If the other side
    // still says 10:00, the book is dropped; if it says 11:00, it was read again and stays. A key
    // absent from the snapshot is new and stays.
    return old && read_at(item) <= read_at(*old);
  };
  for (const auto& [key, item] : mine.histories) {
    if (const HistoryItem* other = find_entry(theirs.histories, key)) {
      // With an entry on both sides, the later reading wins; on a tie this value's item is kept.
      out.histories.emplace_back(key, read_at(*other) > read_at(item) ? *other : item);
    } else if (!removed_there(key, item)) {
      out.histories.emplace_back(key, item);
    }
  }
  for (const auto& [key, item] : theirs.histories) {
    if (!find_entry(mine.histories, key) && !removed_there(key, item))
      out.histories.emplace_back(key, item);
  }
  // Restores newest-first order before the cut, so the oldest entries are the ones dropped. Being
  // stable, it leaves entries with equal times in the order they were gathered, ours first.
  std::stable_sort(out.histories.begin(), out.histories.end(), [](const auto& a, const auto& b) {
    return read_at(a.second) > read_at(b.second);
  });
  if (out.histories.size() > History::kLimit) out.histories.resize(History::kLimit);
  return out;
}

}  // namespace

Result<History> History::load() {
  auto path = history_path();
  if (!path) return fail(path.error());
  auto stored = load_json<StoredHistory>(*path, StoredHistory{});
  if (!stored) return fail(stored.error());
  // Built after the read has succeeded, so a failed load leaves no History here whose destructor
  // could write over the file.
  History h;
  h.local_path = std::move(stored->local_path);
  h.histories = std::move(stored->histories);
  // Marks the loaded content as synced, so a value that is not changed causes no write when it is
  // destroyed.
  h.synced_ = h.text();
  h.base_ = std::make_shared<const Snapshot>(Snapshot{{h.local_path, h.histories}});
  return h;
}

Result<void> History::save() const {
  auto path = history_path();
  if (!path) return fail(path.error());
  std::string t, written;
  try {
    t = text();
    // `t` stays this value's own text, while `written` may become the merged text below.
    written = t;
    // Without a snapshot there is nothing to merge against, and the file is replaced by this
    // value.
    if (base_) {
      auto now = load_json<StoredHistory>(*path, StoredHistory{});
      if (!now) return fail(now.error());  // a file that does not read is not overwritten
      const StoredHistory& base = *base_;
      // Unchanged in the file since: this value as it is.
      if (!(*now == base)) {
        StoredHistory merged = merge({local_path, histories}, *now, base);
        History out;
        // This object exists just to be turned into text; left armed, its destructor would save
        // the file on its own.
        out.armed_ = false;
        out.local_path = std::move(merged.local_path);
        out.histories = std::move(merged.histories);
        written = history_text(Json(out));
      }
    }
  } catch (const std::exception& e) {
    return fail(AppError::json(e.what()));
  }
  auto r = write_file_atomic(*path, written);
  // After a failed write the old sync state stays, so a later save still sees the changes as
  // unsaved.
  if (r) {
    synced_ = std::move(t);
    // The snapshot is this value, not the merged record, because merged-in entries are not copied
    // back into memory. Were they in the snapshot, the next merge would find them missing here and
    // take them for removed.
    base_ = std::make_shared<const Snapshot>(Snapshot{{local_path, histories}});
  }
  return r;
}

void History::set_local_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  // A path that cannot be resolved, such as a missing file, clears the stored path rather than
  // keeping the earlier one.
  if (ec) {
    local_path.reset();
  } else {
    // JSON text must be UTF-8, which a file name's bytes need not be.
    local_path = text::to_valid_utf8(canonical.string());
  }
}

// Puts the item at the front and removes an earlier entry with the same key, so keys stay unique
// and re-reading a book moves it to the top. Beyond kLimit the entry at the end falls off.
void History::add(std::string key, HistoryItem item) {
  for (auto it = histories.begin(); it != histories.end(); ++it) {
    if (it->first == key) {
      histories.erase(it);
      break;
    }
  }
  histories.insert(histories.begin(), {std::move(key), std::move(item)});
  if (histories.size() > kLimit) histories.resize(kLimit);
}

Result<void> record_progress(History& copy, History* shared, const std::string& key,
                             const HistoryItem& item) {
  copy.add(key, item);
  // The shared history is updated in memory and not saved here. The pointer test avoids adding
  // twice when both are the same object.
  if (shared && shared != &copy) shared->add(key, item);
  return copy.save();
}

void to_json(Json& j, const DateTime& t) {
  j = t.to_rfc3339();
}

void from_json(const Json& j, DateTime& t) {
  if (!j.is_string()) throw JsonError("invalid type: expected a date-time string");
  auto parsed = DateTime::parse_rfc3339(j.get<std::string>());
  // Throwing makes the read of the surrounding record fail, so a bad time is not replaced by a
  // default.
  if (!parsed) throw JsonError("input contains invalid characters");
  t = *parsed;
}

void to_json(Json& j, const HistoryItem& item) {
  j = Json::object();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // This tag tells from_json which of the two item kinds to build.
        j["type"] = std::is_same_v<T, LocalHistoryItem> ? "Local" : "Network";
        j["current_chapter"] = v.current_chapter;
        j["last_read_at"] = v.last_read_at;
        // JSON has no form for NaN or infinity (they would be written as null, which
        // no longer reads back): such a percent is stored as 0.
        j["percent"] = std::isfinite(v.percent) ? v.percent : 0.0;
        j["title"] = v.title;
        // Must be decided at compile time, because the local item type need not have this field.
        if constexpr (std::is_same_v<T, NetworkHistoryItem>) j["book_source"] = v.book_source;
      },
      item);
}

// Fills a local variable of the tagged kind and assigns `item` last, so a missing or mistyped
// field throws without leaving `item` half changed.
void from_json(const Json& j, HistoryItem& item) {
  if (!j.is_object()) throw JsonError("invalid type: expected a history item object");
  const std::string type = required<std::string>(j, "type");
  auto common = [&](auto& v) {
    v.current_chapter = required<std::string>(j, "current_chapter");
    v.last_read_at = required<DateTime>(j, "last_read_at");
    v.percent = required<double>(j, "percent");
    v.title = required<std::string>(j, "title");
  };
  if (type == "Local") {
    LocalHistoryItem v;
    common(v);
    item = std::move(v);
  } else if (type == "Network") {
    NetworkHistoryItem v;
    common(v);
    v.book_source = required<std::string>(j, "book_source");
    item = std::move(v);
  } else {
    throw JsonError("unknown variant `" + type + "`, expected `Local` or `Network`");
  }
}

void to_json(Json& j, const History& h) {
  j = Json::object();
  // An absent path is written as an explicit null, because the reader insists on the field.
  j["local_path"] = h.local_path ? Json(*h.local_path) : Json(nullptr);
  Json list = Json::array();
  // Two-element arrays rather than an object with keys: the order of the list carries meaning and
  // must survive the round trip.
  for (const auto& [key, item] : h.histories) list.push_back(Json::array({Json(key), Json(item)}));
  j["histories"] = std::move(list);
}

}  // namespace quire::cache
