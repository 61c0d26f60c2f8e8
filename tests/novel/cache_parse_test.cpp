/*
 * Holds two readers of the saved novel record against each other: parse_cache_quickly, and the
 * general route through parse_json and decode_json. The general route is the reference. Whenever
 * the quick reader accepts a text, the general one must accept it too and give an equal record.
 * The first tests also check the quick reader's fields against known values, and the last runs
 * both readers over many valid and broken texts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cache/json_file.h"
#include "novel/cache_parse.h"
#include "novel/local_novel.h"

namespace quire::novel {
namespace {

// The record as the general JSON reader gives it, or nothing.
std::optional<LocalNovelCache> by_general_reader(const std::string& text) {
  // A text that is not JSON and a JSON value that does not fit the record both end as nullopt, so
  // the comparison sees only whether a record came out.
  auto v = cache::parse_json(text);
  if (!v) return std::nullopt;
  auto r = cache::decode_json<LocalNovelCache>(*v, "");
  if (!r) return std::nullopt;
  return *r;
}

TEST(CacheParse, SavedFormatReadsBackExactly) {
  LocalNovelCache c;
  // The title needs escapes for a quote, a backslash, a newline, a tab and a bare control
  // character. The second offset is 2^64 - 1, which would be rounded if it were read through a
  // double.
  c.chapters = {{"第一章 \"引号\" \\ 斜杠\n换行\t\u0001", 0}, {"😀 第二章", 18446744073709551615u}};
  c.encoding = "UTF-16BE";
  c.current_chapter = 1;
  // The sum is 0.30000000000000004 as a double, so it survives only if all 17 significant digits
  // are written and read back.
  c.line_percent = 0.1 + 0.2;
  c.path = "/home/读者/小说.txt";
  c.file_size = 18446744073709551615u;
  c.file_mtime_ns = -1;
  c.heading_pattern = "custom";
  c.heading_regex = "^第\\d+回\"";
  cache::Json j = c;
  const std::string text = cache::dump_json(j);
  LocalNovelCache quick;
  ASSERT_TRUE(parse_cache_quickly(text, quick)) << text;
  EXPECT_EQ(quick, c);
  EXPECT_EQ(by_general_reader(text), c);
}

TEST(CacheParse, OptionalKeysAreReadQuicklyAndAbsentInOldRecords) {
  const std::string old_record =
      R"({"chapters": [["a", 1]], "encoding": "GBK", "current_chapter": 0, "line_percent": 0,
          "path": "/p"})";
  LocalNovelCache old;
  ASSERT_TRUE(parse_cache_quickly(old_record, old));
  // A missing key must read as nullopt, not as 0 or an empty string, so an old record stays
  // distinct from one that holds such a value.
  EXPECT_EQ(old.file_size, std::nullopt);
  EXPECT_EQ(old.file_mtime_ns, std::nullopt);
  EXPECT_EQ(old.heading_pattern, std::nullopt);
  EXPECT_EQ(by_general_reader(old_record), old);

  const std::string record =
      R"({"chapters": [], "encoding": "GBK", "current_chapter": 0, "line_percent": 0,
          "path": "/p", "file_size": 12, "file_mtime_ns": -5, "heading_pattern": "custom",
          "heading_regex": "^x"})";
  LocalNovelCache quick;
  ASSERT_TRUE(parse_cache_quickly(record, quick));
  EXPECT_EQ(quick.file_size, 12u);
  EXPECT_EQ(quick.file_mtime_ns, -5);
  EXPECT_EQ(quick.heading_pattern, "custom");
  EXPECT_EQ(quick.heading_regex, "^x");
  EXPECT_EQ(by_general_reader(record), quick);
}

TEST(CacheParse, AgreesWithTheGeneralReader) {
  // Holds the other required keys without braces, so a text can put its chapters before them and
  // optional keys after. Texts that change one of these keys are written out in full.
  const std::string tail =
      R"("encoding": "GBK", "current_chapter": 2, "line_percent": 0.5, "path": "/p")";
  // No outcome is noted beside a text, because the general reader decides it. The cases cover key
  // order, unknown and repeated keys, surrogate pairs and a lone surrogate, raw control and
  // invalid UTF-8 bytes, cut-off or trailing text, and number forms such as 01, .5 and -0. For the
  // signed time stamp, 9223372036854775807 and -9223372036854775808 are the ends of the 64-bit
  // range, and each also appears one step beyond.
  const std::vector<std::string> texts = {
      R"({"chapters": [["a", 1], ["b", 2]], )" + tail + "}",
      R"({"path": "/p", "x": {"y": [1, 2.5e3, true, null, "s", {"z": []}]}, "line_percent": 1e-3,
          "current_chapter": 0, "encoding": "UTF-8", "chapters": []})",
      R"({"chapters": [["a", 1]], "chapters": [["b", 7]], )" + tail + "}",
      R"({"chapters": [["\u7b2c\ud83d\ude00", 3]], )" + tail + "}",
      R"({"chapters": [["a", 1]], "unknown": [1, -2.5e338], )" + tail + "}",
      R"({"chapters": [["a", 1]], "unknown": 1e-400, )" + tail + "}",
      R"({"chapters": [["a", 1]], )" + tail + "}  \n",
      R"({"chapters": [["a", 1]], )" + tail + "} x",
      R"({"chapters": [["a", 1]], )" + tail,
      R"({"chapters": [["a", 5.0]], )" + tail + "}",
      R"({"chapters": [["a", -1]], )" + tail + "}",
      R"({"chapters": [["a"]], )" + tail + "}",
      R"({"chapters": [["a", 1, 2]], )" + tail + "}",
      R"({"chapters": [["a", 01]], )" + tail + "}",
      R"({"chapters": [["\ud800", 1]], )" + tail + "}",
      "{\"chapters\": [[\"a\x01\", 1]], " + tail + "}",
      "{\"chapters\": [[\"a\xFF\", 1]], " + tail + "}",
      R"({"chapters": [], "encoding": "GBK", "current_chapter": -2, "line_percent": 0.5, "path": "/p"})",
      R"({"chapters": [], "encoding": "GBK", "current_chapter": 2, "line_percent": .5, "path": "/p"})",
      R"({"chapters": [], "encoding": "GBK", "current_chapter": 2, "line_percent": -0.0, "path": "/p"})",
      R"({"chapters": [], "encoding": "GBK", "current_chapter": 2, "line_percent": 1, "path": "/p"})",
      R"({"chapters": [], "encoding": "GBK", "current_chapter": 2, "line_percent": -0, "path": "/p"})",
      R"({"chapters": [], "encoding": "GBK", "current_chapter": 2, "line_percent": 0.5})",
      R"({"chapters": [], "encoding": 3, "current_chapter": 2, "line_percent": 0.5, "path": "/p"})",
      // The optional keys: stamp, pattern; of their types or the record is unreadable.
      R"({"chapters": [], )" + tail +
          R"(, "file_size": 12, "file_mtime_ns": -1700000000123456789})",
      R"({"chapters": [], )" + tail + R"(, "file_mtime_ns": 9223372036854775807})",
      R"({"chapters": [], )" + tail + R"(, "file_mtime_ns": -9223372036854775808})",
      R"({"chapters": [], )" + tail + R"(, "file_mtime_ns": 9223372036854775808})",
      R"({"chapters": [], )" + tail + R"(, "file_mtime_ns": -9223372036854775809})",
      R"({"chapters": [], )" + tail + R"(, "file_mtime_ns": -0})",
      R"({"chapters": [], )" + tail + R"(, "file_mtime_ns": 1.0})",
      R"({"chapters": [], )" + tail + R"(, "file_size": -1})",
      R"({"chapters": [], )" + tail + R"(, "file_size": 1e3})",
      R"({"chapters": [], )" + tail + R"(, "file_size": null})",
      R"({"chapters": [], )" + tail + R"(, "heading_pattern": "hui"})",
      R"({"chapters": [], )" + tail + R"(, "heading_pattern": "custom", "heading_regex": "^第"})",
      R"({"chapters": [], )" + tail + R"(, "heading_pattern": 3})",
      R"({"chapters": [], )" + tail + R"(, "heading_regex": ["x"]})",
      R"({"chapters": [], )" + tail + R"(, "file_size": 1, "file_size": 2})",
      R"([])",
      R"({})",
      "",
  };
  for (const auto& t : texts) {
    // A fresh record for each text, so nothing left by an earlier one can hide a field that was
    // not set.
    LocalNovelCache quick;
    const bool ok = parse_cache_quickly(t, quick);
    const auto general = by_general_reader(t);
    // The quick reader may pass a text on to the general one, but never disagrees.
    if (ok) {
      // ASSERT, because the next line dereferences the general result.
      ASSERT_TRUE(general) << t;
      EXPECT_EQ(quick, *general) << t;
      // The sign of a zero shows (as -0.00 in a percent), so it must agree too.
      EXPECT_EQ(std::signbit(quick.line_percent), std::signbit(general->line_percent)) << t;
    } else {
      // For the texts in this list a refusal must also be shared. A new text that only the general
      // reader accepts would fail here.
      EXPECT_FALSE(general) << t;
    }
  }
}

}  // namespace
}  // namespace quire::novel
