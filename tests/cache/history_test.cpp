/*
 * Checks how reading history is kept, in memory and as a JSON file under the home folder, and how
 * the times in it are parsed, printed and shown. The file tests run in a temporary home, so loads
 * and saves act on a file that the fixture can also write and read directly. A changed History
 * saves itself when it is destroyed or assigned over, so inner blocks mark the moment of that save
 * and the checks after them see its result. A loaded History merges with the file when it saves,
 * while one built from scratch replaces it; the merge test relies on both.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "cache/history.h"
#include "support/temp_home.h"

namespace quire::cache {
namespace {

namespace fs = std::filesystem;

class HistoryFile : public ::testing::Test {
 protected:
  // History::load() takes no path, so the tests depend on it finding this file through the
  // temporary home.
  fs::path file() const { return home_ / ".novel" / "history.json"; }
  void write(const std::string& text) const {
    fs::create_directories(file().parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before a test loads it.
    std::ofstream(file()) << text;
  }
  // A missing file and an empty one both read as an empty string; tests that care about the
  // difference ask fs::exists.
  std::string read() const {
    std::ifstream in(file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  test_support::TempHome temp_;
  // Must stay declared after temp_: members are initialised in declaration order, and this one is
  // taken from temp_.
  const fs::path home_ = temp_.home();
};

// The text must be a valid time, because the optional is dereferenced without a check.
DateTime at(const char* text) {
  return *DateTime::parse_rfc3339(text);
}

// Chapter and time are fixed, so two items with the same title and percent compare equal, and the
// order of entries in these tests comes from the add calls alone.
LocalHistoryItem local(std::string title, double percent = 0) {
  return {"第一章", at("2024-05-01T08:30:00+08:00"), percent, std::move(title)};
}

TEST(DateTime, Rfc3339TextRoundTrips) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Fractions are printed with three, six or nine digits, so .5 becomes .500. A zero offset is
  // printed as Z, and a space or a lower-case z is accepted on input.
  const std::vector<Case> cases = {
      {"2024-05-01T08:30:00+08:00", "2024-05-01T08:30:00+08:00"},
      {"2024-05-01T08:30:00.5+08:00", "2024-05-01T08:30:00.500+08:00"},
      {"2024-05-01T08:30:00.123456-05:30", "2024-05-01T08:30:00.123456-05:30"},
      {"2024-05-01T08:30:00.000000001Z", "2024-05-01T08:30:00.000000001Z"},
      {"2024-05-01T00:00:00+00:00", "2024-05-01T00:00:00Z"},
      {"2024-12-31 23:59:59z", "2024-12-31T23:59:59Z"},
      // The ends of what 64-bit nanoseconds since 1970 hold.
      {"2262-04-11T23:47:15.999999999Z", "2262-04-11T23:47:15.999999999Z"},
      {"1677-09-21T00:12:45Z", "1677-09-21T00:12:45Z"},
  };
  for (const auto& c : cases) {
    auto t = DateTime::parse_rfc3339(c.in);
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(t->to_rfc3339(), c.out);
  }
  // Refused are a day or hour that does not exist, a missing offset, an offset without its colon,
  // trailing text, and instants out of range: 23:47:16 is one nanosecond past the last accepted
  // value above.
  for (const char* bad :
       {"2024-02-30T00:00:00Z", "2024-05-01T08:30:00", "2024-05-01T24:00:00Z",
        "2024-05-01T08:30:00+0800", "yesterday", "2024-05-01T08:30:00Zx", "2262-04-11T23:47:16Z",
        "1677-09-21T00:12:43Z", "9999-12-31T23:59:59Z", "0000-01-01T00:00:00+23:59"}) {
    EXPECT_FALSE(DateTime::parse_rfc3339(bad).has_value()) << bad;
  }
  // 08:30 at +08:00 is 00:30 UTC; utc holds the instant alone, so the differing offsets do not
  // matter here.
  EXPECT_EQ(at("2024-05-01T08:30:00+08:00").utc, at("2024-05-01T00:30:00Z").utc);
  DateTime now = DateTime::now();
  // Equality needs the fraction and offset to survive the text form; a failed parse would give an
  // empty optional, which is unequal too.
  EXPECT_EQ(DateTime::parse_rfc3339(now.to_rfc3339()), now);
}

// Runs with the local time zone set to `tz` (a POSIX TZ text).
struct LocalZone {
  explicit LocalZone(const char* tz) {
    // Copied into a string because the pointer from getenv may not survive the setenv that
    // follows.
    if (const char* old = std::getenv("TZ")) saved = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Restores the zone even when an assertion leaves the test early. An unset TZ is unset again,
  // since an empty TZ would not mean the same.
  ~LocalZone() {
    if (saved)
      ::setenv("TZ", saved->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> saved;
};

TEST(DateTime, ShownInTheLocalTimeZoneWhateverItsRecordedOffset) {
  // POSIX counts offsets west of Greenwich as positive, hence the minus sign for a zone ahead of
  // UTC.
  LocalZone zone("CST-8");  // UTC+8
  for (const char* text :
       {"2024-05-01T08:30:00+08:00", "2024-05-01T00:30:00Z", "2024-04-30T19:30:00.25-05:00"}) {
    // The last text is 19:30 at -05:00, which is 00:30 UTC on the next day and so 08:30 here; the
    // quarter second is dropped by %S.
    EXPECT_EQ(at(text).format("%Y-%m-%d %H:%M:%S"), "2024-05-01 08:30:00") << text;
  }
  EXPECT_EQ(DateTime::now().offset_seconds, 8 * 3600);
}

TEST(History, PercentArithmetic) {
  // The third argument counts only when the second is zero: 2 of 4 gives 50 despite the 0.9, while
  // 0 of 0 falls back to 0.25 * 100 = 25.
  EXPECT_DOUBLE_EQ(history_percent(2, 4, 0.9), 50.0);
  EXPECT_DOUBLE_EQ(history_percent(3, 4, 0.9), 75.0);
  EXPECT_DOUBLE_EQ(history_percent(0, 4, 0.5), 0.0);
  EXPECT_DOUBLE_EQ(history_percent(0, 0, 0.25), 25.0);
}

TEST_F(HistoryFile, AddMovesAnExistingKeyToTheFront) {
  History h;
  h.add("/a.txt", local("a"));
  h.add("/b.txt", local("b"));
  h.add("/c.txt", local("c"));
  // The key is already present, so its item is replaced and moved; /c.txt and /b.txt keep their
  // order behind it.
  h.add("/a.txt", local("a", 50));
  ASSERT_EQ(h.histories.size(), 3u);
  EXPECT_EQ(h.histories[0].first, "/a.txt");
  EXPECT_EQ(std::get<LocalHistoryItem>(h.histories[0].second).percent, 50);
  EXPECT_EQ(h.histories[1].first, "/c.txt");
  EXPECT_EQ(h.histories[2].first, "/b.txt");
}

TEST_F(HistoryFile, TheHundredAndFirstEntryDropsTheOldest) {
  History h;
  // Adds /n0 to /n100, 101 keys; the last add pushes out /n0 and leaves /n1 as the oldest.
  for (int i = 0; i < 101; ++i) h.add("/n" + std::to_string(i), local("n"));
  ASSERT_EQ(h.histories.size(), 100u);
  EXPECT_EQ(h.histories.front().first, "/n100");
  EXPECT_EQ(h.histories.back().first, "/n1");
  // Adding a key already held at the limit moves it and drops nothing.
  h.add("/n50", local("again"));
  EXPECT_EQ(h.histories.size(), 100u);
  EXPECT_EQ(h.histories.front().first, "/n50");
}

TEST_F(HistoryFile, AMissingFileIsAnEmptyHistoryAndNothingIsWritten) {
  {
    auto h = History::load();
    ASSERT_TRUE(h.has_value());
    EXPECT_FALSE(h->local_path.has_value());
    EXPECT_TRUE(h->histories.empty());
    EXPECT_FALSE(fs::exists(file()));
  }
  // Discarding an unchanged value writes nothing either.
  EXPECT_FALSE(fs::exists(file()));
  {
    // The field is assigned directly, so the change has to be noticed without a setter being
    // called.
    auto h = History::load();
    h->local_path = "/books";
  }
  // A changed one is saved when it goes away.
  EXPECT_EQ(History::load()->local_path, "/books");
}

TEST_F(HistoryFile, TheWrittenFileAndItsRoundTrip) {
  {
    History h;
    h.add("/books/a.txt", local("a.txt", 50));
    h.add("https://example.invalid/book/1",
          NetworkHistoryItem{"第二章", at("2024-05-02T10:00:00.250+08:00"), 12.5, "书名", "源"});
    ASSERT_TRUE(h.save().has_value());
  }
  const std::string expected =
      "{\n"
      "  \"local_path\": null,\n"
      "  \"histories\": [\n"
      "    [\n"
      "      \"https://example.invalid/book/1\",\n"
      "      {\n"
      "        \"type\": \"Network\",\n"
      "        \"current_chapter\": \"第二章\",\n"
      "        \"last_read_at\": \"2024-05-02T10:00:00.250+08:00\",\n"
      "        \"percent\": 12.5,\n"
      "        \"title\": \"书名\",\n"
      "        \"book_source\": \"源\"\n"
      "      }\n"
      "    ],\n"
      "    [\n"
      "      \"/books/a.txt\",\n"
      "      {\n"
      "        \"type\": \"Local\",\n"
      "        \"current_chapter\": \"第一章\",\n"
      "        \"last_read_at\": \"2024-05-01T08:30:00+08:00\",\n"
      "        \"percent\": 50.0,\n"
      "        \"title\": \"a.txt\"\n"
      "      }\n"
      "    ]\n"
      "  ]\n"
      "}";
  // Compares only the leading part, so whatever follows the closing brace is not checked.
  EXPECT_EQ(read().substr(0, expected.size()), expected);
  auto back = History::load();
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->histories.size(), 2u);
  EXPECT_EQ(std::get<NetworkHistoryItem>(back->histories[0].second).book_source, "源");
  EXPECT_EQ(std::get<LocalHistoryItem>(back->histories[1].second), local("a.txt", 50));
}

TEST_F(HistoryFile, ReadingAcceptsAnyKeyOrderAndRejectsBadFilesAsAWhole) {
  write(R"({"histories": [["/x.txt", {"percent": 1, "title": "x", "type": "Local",
            "last_read_at": "2024-05-01T08:30:00Z", "current_chapter": ""}]], "local_path": "/books"})");
  {
    auto h = History::load();
    ASSERT_TRUE(h.has_value()) << h.error().text();
    EXPECT_EQ(h->local_path, "/books");
    EXPECT_EQ(std::get<LocalHistoryItem>(h->histories[0].second).title, "x");
  }
  struct Case {
    const char* name;
    std::string text;
    std::string message_part;
  };
  const std::string item_tail =
      R"("current_chapter": "", "last_read_at": "2024-05-01T08:30:00Z", "percent": 1, "title": "x"})";
  const std::vector<Case> cases = {
      {"an Audio item",
       R"({"local_path": null, "histories": [["/a", {"type": "Audio", )" + item_tail + "]]}",
       "unknown variant `Audio`"},
      {"a missing key",
       R"({"local_path": null, "histories": [["/a", {"type": "Local", "title": "x"}]]})",
       "missing field"},
      {"no local_path", R"({"histories": []})", "missing field `local_path`"},
      {"a pair of three", R"({"local_path": null, "histories": [["/a", {}, 1]]})",
       "invalid length"},
      {"a bad time",
       R"({"local_path": null, "histories": [["/a", {"type": "Local", "current_chapter": "", "last_read_at": "soon", "percent": 1, "title": "x"}]]})",
       ""},
      {"an empty file", "", "EOF while parsing"},
      {"trailing characters", R"({"local_path": null, "histories": []} {})", "trailing characters"},
  };
  for (const auto& c : cases) {
    write(c.text);
    // Taken before the load and compared after the result has gone out of scope, so a write by
    // either loading or discarding would show.
    const std::string before = read();
    {
      auto h = History::load();
      ASSERT_FALSE(h.has_value()) << c.name;
      EXPECT_NE(h.error().text().find(c.message_part), std::string::npos)
          << c.name << ": " << h.error().text();
    }
    EXPECT_EQ(read(), before) << c.name;  // a bad file is left alone
  }
}

TEST_F(HistoryFile, DiscardingSavesAndAMovedFromValueDoesNot) {
  {
    History h;
    h.add("/a.txt", local("a"));
    // h is destroyed after moved, so a save by the emptied value would come last and could lose
    // the entry.
    History moved = std::move(h);
  }
  auto h = History::load();
  ASSERT_TRUE(h.has_value());
  ASSERT_EQ(h->histories.size(), 1u);
  EXPECT_EQ(h->histories[0].first, "/a.txt");
  // Replacing a value saves the one replaced.
  History other;
  other.add("/b.txt", local("b"));
  other = History();
  auto after = History::load();
  // One entry, not two: other was not loaded from the file, so its save replaced /a.txt.
  ASSERT_EQ(after->histories.size(), 1u);
  EXPECT_EQ(after->histories[0].first, "/b.txt");
}

TEST_F(HistoryFile, TheFolderIsKeptInCanonicalForm) {
  fs::create_directories(home_ / "books" / "sub");
  History h;
  h.set_local_path(home_ / "books" / "sub" / ".." / ".");
  EXPECT_EQ(h.local_path, fs::canonical(home_ / "books").string());
  // A folder that does not exist has no canonical form, and the earlier value is cleared rather
  // than kept.
  h.set_local_path(home_ / "missing");
  EXPECT_FALSE(h.local_path.has_value());
}

TEST_F(HistoryFile, NamesThatAreNotUtf8StillSave) {
  const std::string gbk = "\xB5\xDA\xD5\xC2";  // "第章" in GBK
  fs::create_directories(home_ / gbk);
  History h;
  h.set_local_path(home_ / gbk);
  ASSERT_TRUE(h.local_path.has_value());
  h.add("/books/" + gbk + ".txt", local(gbk + ".txt"));
  ASSERT_TRUE(h.save().has_value());
  auto back = History::load();
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // None of the four bytes forms a valid UTF-8 sequence with its neighbour, so each becomes one
  // replacement character.
  const std::string replaced = "\uFFFD\uFFFD\uFFFD\uFFFD";
  // The home path is made canonical too, since the recorded folder had its links resolved.
  EXPECT_EQ(*back->local_path, (fs::canonical(home_) / replaced).string());
  EXPECT_EQ(back->histories[0].first, "/books/" + replaced + ".txt");
}

TEST_F(HistoryFile, APercentWithoutAJsonFormStillReadsBack) {
  {
    History h;
    // JSON has no number for NaN or infinity; both must still save, and read back as 0.
    h.add("/a.txt", local("a", std::nan("")));
    h.add("/b.txt", local("b", HUGE_VAL));
    ASSERT_TRUE(h.save().has_value());
  }
  auto back = History::load();
  ASSERT_TRUE(back.has_value()) << back.error().text();
  for (const auto& [key, item] : back->histories)
    EXPECT_EQ(std::get<LocalHistoryItem>(item).percent, 0.0) << key;
}

TEST_F(HistoryFile, RecordingProgressKeepsTheSharedHistoryCurrent) {
  History shared;
  History copy = shared;
  // One call has to update the file and the shared value, though copy was taken separately
  // beforehand.
  ASSERT_TRUE(record_progress(copy, &shared, "/a.txt", local("a", 25)).has_value());
  EXPECT_EQ(shared.histories.size(), 1u);
  EXPECT_EQ(History::load()->histories.size(), 1u);
  // Whatever is discarded later, the entry stays in the file.
  copy = History();
  EXPECT_EQ(History::load()->histories.size(), 1u);
}

// Percent and title are fixed, so entries differ only in chapter and time, the two things the
// merge cases look at.
LocalHistoryItem read_at(const char* chapter, const char* when) {
  return {chapter, at(when), 0, "t"};
}

// "key:chapter", most recent first.
std::vector<std::string> listed(const History& h) {
  std::vector<std::string> out;
  // Takes local items only; std::get throws on a network one.
  for (const auto& [key, item] : h.histories)
    out.push_back(key + ":" + std::get<LocalHistoryItem>(item).current_chapter);
  return out;
}

TEST_F(HistoryFile, ASaveMergesWithWhatAnotherWroteSinceTheLoad) {
  // Both start from the same file; "other" saves first, then "self" saves.
  struct Case {
    const char* label;
    // Receives both loaded values and edits them in memory; the loop does the saving afterwards.
    std::function<void(History& self, History& other)> change;
    // Expected entries in the form listed() gives; left empty for the limit case, which checks the
    // count and the first entry instead.
    std::vector<std::string> after;
    // Without a value, the starting folder "/old" is expected to remain.
    std::optional<std::string> folder = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"the later reading of one novel wins, whoever saves last",
       [](History& self, History& other) {
         // The time decides, not the order of saving: 3 May beats 2 May although self saves last.
         other.add("/a", read_at("第九章", "2024-05-03T00:00:00Z"));
         self.add("/a", read_at("第三章", "2024-05-02T00:00:00Z"));
       },
       {"/a:第九章", "/b:第一章"}},
      {"entries of both are kept, ordered by when they were read",
       [](History& self, History& other) {
         other.add("/c", read_at("第一章", "2024-05-04T00:00:00Z"));
         self.add("/d", read_at("第二章", "2024-05-03T00:00:00Z"));
       },
       {"/c:第一章", "/d:第二章", "/a:第一章", "/b:第一章"}},
      {"an entry the other deleted is not put back",
       [](History& self, History& other) {
         // self still holds /b as it was loaded. Being unchanged since then and gone from the
         // file, it counts as deleted, not as new.
         std::erase_if(other.histories, [](auto& e) { return e.first == "/b"; });
         self.add("/d", read_at("第二章", "2024-05-03T00:00:00Z"));
       },
       {"/d:第二章", "/a:第一章"}},
      {"unless read here again after",
       [](History& self, History& other) {
         std::erase_if(other.histories, [](auto& e) { return e.first == "/b"; });
         // Now /b in self is newer than the loaded one, so it outlives the deletion.
         self.add("/b", read_at("第五章", "2024-05-03T00:00:00Z"));
       },
       {"/b:第五章", "/a:第一章"}},
      {"an entry deleted here stays deleted",
       [](History& self, History& other) {
         other.add("/d", read_at("第二章", "2024-05-03T00:00:00Z"));
         // The file still has /a just as self loaded it, so its absence here is a deletion; /d was
         // never loaded and is kept.
         std::erase_if(self.histories, [](auto& e) { return e.first == "/a"; });
       },
       {"/d:第二章", "/b:第一章"}},
      {"unless the other read it again after",
       [](History& self, History& other) {
         // This /a is later than the one self loaded and removed, so the deletion does not reach
         // it.
         other.add("/a", read_at("第八章", "2024-05-03T00:00:00Z"));
         std::erase_if(self.histories, [](auto& e) { return e.first == "/a"; });
       },
       {"/a:第八章", "/b:第一章"}},
      {"the folder of the one that changed it",
       [](History& self, History& other) {
         // self leaves its folder as loaded, so it does not write "/old" back over the other's
         // choice.
         other.local_path = "/novels";
         self.add("/d", read_at("第二章", "2024-05-03T00:00:00Z"));
       },
       {"/d:第二章", "/a:第一章", "/b:第一章"},
       "/novels"},
      {"at most a hundred entries",
       [](History& self, History& other) {
         // The merge sees 60 + 60 + 2 = 122 entries and keeps 100. The /o entries are later and
         // lead, with /o59 first among equal times as the last one added.
         for (int i = 0; i < 60; ++i) {
           other.add("/o" + std::to_string(i), read_at("x", "2024-06-01T00:00:00Z"));
           self.add("/s" + std::to_string(i), read_at("x", "2024-05-20T00:00:00Z"));
         }
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      // Not loaded, so saving it replaces what the previous case left and gives each case the same
      // two entries.
      History start;
      start.local_path = "/old";
      start.add("/b", read_at("第一章", "2024-05-01T00:00:00Z"));
      start.add("/a", read_at("第一章", "2024-05-01T01:00:00Z"));
      ASSERT_TRUE(start.save());
    }
    // Both must load before either saves, so that they share one starting point to tell changes
    // from.
    auto self = History::load(), other = History::load();
    ASSERT_TRUE(self && other);
    c.change(*self, *other);
    ASSERT_TRUE(other->save());
    ASSERT_TRUE(self->save());
    auto now = History::load();
    ASSERT_TRUE(now);
    if (c.after.empty()) {
      EXPECT_EQ(now->histories.size(), History::kLimit);
      EXPECT_EQ(now->histories.front().first, "/o59");
    } else {
      EXPECT_EQ(listed(*now), c.after);
    }
    EXPECT_EQ(now->local_path, c.folder.value_or("/old"));
    // Saved again unchanged, it puts back nothing it merged in or left out.
    const std::string text = read();
    ASSERT_TRUE(self->save());
    EXPECT_EQ(read(), text);
  }
  // A file broken meanwhile is not overwritten.
  auto loaded = History::load();
  ASSERT_TRUE(loaded);
  write("{\"local_path\": ");
  loaded->add("/z", read_at("第一章", "2024-07-01T00:00:00Z"));
  // The merge has to read the file first; when that fails, the save fails instead of replacing the
  // text.
  EXPECT_FALSE(loaded->save());
  EXPECT_EQ(read(), "{\"local_path\": ");
  *loaded = History();
  // Assigning over a changed value saves it, and that path must leave the broken text alone as
  // well.
  EXPECT_EQ(read(), "{\"local_path\": ");
}

}  // namespace
}  // namespace quire::cache
