/*
 * These tests pin down how book source records are read from and written to JSON. There are two
 * readers with different strictness: the document reader takes one object or an array, drops bad
 * array elements and lets the last of repeated keys win, while the stored-list reader fails on a
 * bad element or a repeated known key. Writing uses a fixed key order, and what is written must
 * read back equal. The exact error texts are part of what is checked.
 */
#include "book_source/book_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quire::book_source {
namespace {

// A source with only the required keys; `extra` is spliced in before the closing brace.
std::string source_text(const std::string& name, const std::string& extra = "") {
  // The extra text must begin with a comma to keep the result valid JSON. It may repeat a key that
  // is already present, which is how the tests override a field for the document reader or provoke
  // a duplicate error in the stored-list reader. The name is inserted without escaping.
  return R"({"bookSourceGroup":"g","bookSourceName":")" + name +
         R"(","bookSourceUrl":"http://a.test","lastUpdateTime":5,"searchUrl":"/s?q={{key}}",)"
         R"("ruleBookInfo":{"name":"n","author":"a"},"ruleContent":{"content":"c"},)"
         R"("ruleSearch":{"bookList":"l","bookUrl":"u","name":"n","author":"a"},)"
         R"("ruleToc":{"chapterList":"cl","chapterName":"cn","chapterUrl":"cu"})" +
         extra + "}";
}

// An empty error means the document must be read, possibly with no names at all when every element
// was dropped.
struct DocumentCase {
  const char* label;
  std::string text;
  std::vector<std::string> names;  // of the sources read, in order
  std::string error;               // when the document fails
};

TEST(BookSourceDocument, ObjectsArraysAndOtherTopLevels) {
  // The same bad object is dropped inside an array but is an error when it stands alone. The
  // number rows override a value through a repeated key and check how it is named in the message:
  // -1 is an integer out of range, whereas -0 and 5.0 count as floating point and are refused even
  // though they are whole. Floats appear in short form, such as `1e20` and `2.5e-7`.
  const std::vector<DocumentCase> cases = {
      {"one object", source_text("A"), {"A"}, ""},
      {"array drops the bad element and keeps order",
       "[" + source_text("A") + R"(,{"bookSourceName":"bad"},)" + source_text("B") + "]",
       {"A", "B"},
       ""},
      {"array of bad elements only", R"([{"x":1}, 3, "s"])", {}, ""},
      {"single invalid object names the first missing key",
       R"({"bookSourceName":"only"})",
       {},
       "missing field `bookSourceGroup`"},
      {"string top level", R"("text")", {}, "value is not object or array"},
      {"number top level", "12", {}, "value is not object or array"},
      {"boolean top level", "true", {}, "value is not object or array"},
      {"null top level", "null", {}, "value is not object or array"},
      {"last of a repeated key wins on import",
       source_text("first", R"(,"bookSourceName":"second")"),
       {"second"},
       ""},
      {"lastUpdateTime as a string",
       source_text("A", R"(,"lastUpdateTime":"5")"),
       {},
       "invalid type: string \"5\", expected u64"},
      {"negative lastUpdateTime",
       source_text("A", R"(,"lastUpdateTime":-1)"),
       {},
       "invalid value: integer `-1`, expected u64"},
      {"negative zero lastUpdateTime is a float",
       source_text("A", R"(,"lastUpdateTime":-0)"),
       {},
       "invalid type: floating point `-0.0`, expected u64"},
      {"negative zero name",
       source_text("A", R"(,"bookSourceName":-0)"),
       {},
       "invalid type: floating point `-0.0`, expected a string"},
      {"whole-valued float lastUpdateTime",
       source_text("A", R"(,"lastUpdateTime":5.0)"),
       {},
       "invalid type: floating point `5.0`, expected u64"},
      {"large float respondTime",
       source_text("A", R"(,"respondTime":1e20)"),
       {},
       "invalid type: floating point `1e20`, expected u64"},
      {"small float timeout",
       source_text("A", R"(,"httpConfig":{"timeout":2.5e-7})"),
       {},
       "invalid type: floating point `2.5e-7`, expected u64"},
      {"float maxCount",
       source_text("A", R"(,"httpConfig":{"rateLimit":{"maxCount":0.00125,"fillDuration":1}})"),
       {},
       "invalid type: floating point `0.00125`, expected u64"},
      {"httpConfig null",
       source_text("A", R"(,"httpConfig":null)"),
       {},
       "invalid type: null, expected struct HttpConfig"},
      {"ruleContent without content",
       source_text("A", R"(,"ruleContent":{"start":1})"),
       {},
       "data did not match any variant of untagged enum RuleContent"},
      {"rateLimit without fillDuration",
       source_text("A", R"(,"httpConfig":{"rateLimit":{"maxCount":2}})"),
       {},
       "missing field `fillDuration`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = parse_book_source_document(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().text();
    std::vector<std::string> names;
    for (const auto& s : *r) names.push_back(s.book_source_name);
    EXPECT_EQ(names, c.names);
  }
}

TEST(BookSourceDocument, MalformedAndDeepJsonAreErrors) {
  // The last text is balanced for 100000 levels and goes wrong only at the final "x", so the
  // parser has to get through the whole depth before it reports the error.
  const std::vector<std::string> texts = {
      "{",         "[1,",
      R"({"a":})", source_text("A") + " trailing",
      "",          std::string(100000, '[') + std::string(100000, ']') + "x",
  };
  for (const auto& t : texts) {
    auto r = parse_book_source_document(t);
    ASSERT_FALSE(r.has_value());
    // The kind together with "parse error" tells broken syntax apart from valid JSON of the wrong
    // shape.
    EXPECT_EQ(r.error().kind(), SourceErrorKind::Json);
    EXPECT_NE(r.error().text().find("parse error"), std::string::npos) << r.error().text();
  }
  // Deep but well formed: an array whose one element is not a source.
  auto deep =
      parse_book_source_document("[" + std::string(50000, '[') + std::string(50000, ']') + "]");
  // The nested array is treated like any other bad element: it is dropped and the document still
  // succeeds.
  ASSERT_TRUE(deep.has_value());
  EXPECT_TRUE(deep->empty());
}

struct ContentCase {
  const char* label;
  std::string rule_content;
  // True when the record must hold RuleContentMore, false for the form with content alone.
  bool more;
  std::string written;  // ruleContent as written back
};

TEST(BookSourceRecord, RuleContentShapes) {
  // The larger form is chosen only when its keys are present and start is a non-negative integer.
  // Otherwise reading falls back to the small form without an error, and the other keys are gone
  // when the record is written: {"content":"c","start":2} comes back as {"content":"c"}. The row
  // with all four keys also shows that writing puts them in a fixed order.
  const std::vector<ContentCase> cases = {
      {"content and start only read as One", R"({"content":"c","start":2})", false,
       R"({"content":"c"})"},
      {"all four keys read as More", R"({"end":"e","start":2,"nextContentUrl":"n","content":"c"})",
       true, R"({"content":"c","nextContentUrl":"n","start":2,"end":"e"})"},
      {"negative start reads as One",
       R"({"content":"c","nextContentUrl":"n","start":-1,"end":"e"})", false, R"({"content":"c"})"},
      {"fractional start reads as One",
       R"({"content":"c","nextContentUrl":"n","start":1.5,"end":"e"})", false,
       R"({"content":"c"})"},
      {"string start reads as One", R"({"content":"c","nextContentUrl":"n","start":"1","end":"e"})",
       false, R"({"content":"c"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The helper already supplies a ruleContent, so this one is a repeat and takes effect because
    // the last one wins in this reader.
    auto r = parse_book_source_document(source_text("A", R"(,"ruleContent":)" + c.rule_content));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    const auto& s = r->front();
    EXPECT_EQ(std::holds_alternative<RuleContentMore>(s.rule_content), c.more);
    EXPECT_EQ(book_source_to_json(s)["ruleContent"].dump(), c.written);
  }
}

TEST(BookSourceRecord, WritesAllKeysInOrderWithNulls) {
  auto r = parse_book_source_document(source_text("A"));
  ASSERT_TRUE(r.has_value());
  const BookSource& s = r->front();
  // The source text has no httpConfig at all, which reads as a config with nothing set; an
  // explicit null is refused in the table above.
  EXPECT_FALSE(s.http_config.timeout || s.http_config.header || s.http_config.rate_limit);
  // Rule strings that are left out become empty text and are written as "", unlike the optional
  // top-level fields, which are written as null.
  EXPECT_EQ(s.rule_search.info.cover_url, "");
  OrderedJson j = book_source_to_json(s);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "bookSourceGroup", "bookSourceName", "bookSourceUrl", "lastUpdateTime", "searchUrl",
                "exploreUrl", "ruleExploreItem", "header", "respondTime", "httpConfig",
                "ruleBookInfo", "ruleContent", "ruleExplore", "ruleSearch", "ruleToc"}));
  EXPECT_TRUE(j["exploreUrl"].is_null());
  EXPECT_TRUE(j["ruleExploreItem"].is_null());
  EXPECT_TRUE(j["header"].is_null());
  EXPECT_TRUE(j["respondTime"].is_null());
  EXPECT_TRUE(j["ruleExplore"].is_null());
  EXPECT_EQ(j["httpConfig"].dump(), R"({"timeout":null,"header":null,"rateLimit":null})");
  EXPECT_EQ(j["ruleSearch"].dump(),
            R"({"bookList":"l","bookUrl":"u","name":"n","author":"a","coverUrl":"","intro":"",)"
            R"("kind":"","lastChapter":"","tocUrl":"","wordCount":""})");
  EXPECT_EQ(j["ruleBookInfo"].dump(),
            R"({"name":"n","author":"a","coverUrl":"","intro":"","kind":"","lastChapter":"",)"
            R"("tocUrl":"","wordCount":""})");
}

// The input lists several keys out of order and adds an unknown one. One pass through the reader
// and writer must settle all of that, so a second pass changes neither the record nor the text.
TEST(BookSourceRecord, WriteReadWriteIsStable) {
  auto text = source_text(
      "A",
      R"(,"exploreUrl":"[]","ruleExploreItem":{"url":"u","title":"t"},"header":"{\"a\":\"b\"}",)"
      R"("respondTime":5000,"httpConfig":{"rateLimit":{"fillDuration":0.5,"maxCount":2},)"
      R"("timeout":100,"header":{"X":"1"}},"ruleExplore":{"bookList":"l","bookUrl":"u",)"
      R"("name":"n","author":"a","wordCount":"w"}, "ignored": [1,2])");
  auto first = parse_book_source_document(text);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  std::string written = book_source_to_json(first->front()).dump(2);
  auto second = parse_book_source_document(written);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(second->front(), first->front());
  EXPECT_EQ(book_source_to_json(second->front()).dump(2), written);
  auto j = book_source_to_json(first->front());
  // maxCount comes before fillDuration and timeout before rateLimit here, the reverse of the
  // input, and the fraction 0.5 is kept.
  EXPECT_EQ(j["httpConfig"].dump(),
            R"({"timeout":100,"header":{"X":"1"},"rateLimit":{"maxCount":2,"fillDuration":0.5}})");
  EXPECT_EQ(j["ruleExploreItem"].dump(), R"({"title":"t","url":"u"})");
}

// An empty error means the stored list must be read without failing.
struct StoredCase {
  const char* label;
  std::string text;
  std::string error;
};

TEST(BookSourceStored, RepeatedKeysAreErrorsInTheStoredList) {
  // Only keys the record knows are checked for repeats, so "x" may appear twice. In the ruleToc
  // row both the outer key and the chapterList inside the second value are repeated, and the outer
  // one is reported. The last row shows that one bad element fails the whole list, where the
  // document reader would drop it.
  const std::vector<StoredCase> cases = {
      {"plain list", R"({"book_sources":[)" + source_text("A") + "]}", ""},
      {"top-level key twice", R"({"book_sources":[],"book_sources":[]})",
       "duplicate field `book_sources`"},
      {"source key twice",
       R"({"book_sources":[)" + source_text("A", R"(,"bookSourceName":"B")") + "]}",
       "duplicate field `bookSourceName`"},
      {"a second ruleToc",
       R"({"book_sources":[)" +
           source_text(
               "A",
               R"(,"ruleToc":{"chapterList":"a","chapterList":"b","chapterName":"n","chapterUrl":"u"})") +
           "]}",
       "duplicate field `ruleToc`"},
      {"unknown key twice is ignored",
       R"({"book_sources":[)" + source_text("A", R"(,"x":1,"x":2)") + "]}", ""},
      {"second element bad",
       R"({"book_sources":[)" + source_text("A") + R"(,{"bookSourceName":"x"}]})",
       "missing field `bookSourceGroup`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = parse_stored_book_sources(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  // A nested repeat inside a record that is otherwise single.
  auto nested = parse_stored_book_sources(
      R"({"book_sources":[)" +
      std::string(
          R"({"bookSourceGroup":"g","bookSourceName":"A","bookSourceUrl":"u","lastUpdateTime":5,)"
          R"("searchUrl":"s","ruleBookInfo":{"name":"n","author":"a","author":"b"},)"
          R"("ruleContent":{"content":"c"},"ruleSearch":{"bookList":"l","bookUrl":"u","name":"n","author":"a"},)"
          R"("ruleToc":{"chapterList":"cl","chapterName":"cn","chapterUrl":"cu"}})") +
      "]}");
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().text(), "duplicate field `author`");
}

TEST(BookSourceStored, DeepAndMalformedListsAreErrors) {
  // The nesting sits at different places in the rows below, so that skipping, type checks and
  // syntax errors all meet it.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Each level holds "a" twice, first as 1 and then as the next level, so the check for repeats
  // would fire here if it also looked inside unknown values.
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += R"({"a":1,"a":)";
    return s + "1" + std::string(100000, '}');
  }();
  // Under an unknown key the deep value is skipped and the source still reads. Where a record is
  // expected, the message names the outermost array as a sequence, whatever lies inside it. The
  // last text never closes its brackets and is therefore a syntax error.
  const std::vector<StoredCase> cases = {
      {"deep array under an unknown key",
       R"({"book_sources":[)" + source_text("A", R"(,"x":)" + deep) + "]}", ""},
      {"deep repeated keys under an unknown key",
       R"({"book_sources":[)" + source_text("A", R"(,"x":)" + deep_objects) + "]}", ""},
      {"deep array as a record",
       R"({"book_sources":[)" + source_text("A", R"(,"ruleExplore":)" + deep) + "]}",
       "invalid type: sequence, expected struct RuleSearch"},
      {"deep array as the list", R"({"book_sources":)" + deep + "}",
       "invalid type: sequence, expected struct BookSource"},
      {"deep array as the document", deep,
       "invalid type: sequence, expected struct BookSourceCache"},
      {"unclosed deep array", R"({"book_sources":)" + std::string(200000, '['), "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = parse_stored_book_sources(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      // The deep value must not cost the source that carries it.
      EXPECT_EQ(r->size(), 1u);
    } else {
      ASSERT_FALSE(r.has_value());
      // Only the start is compared, because a parser message goes on after "parse error".
      EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    }
  }
}

TEST(BookSourceStored, WrittenListReadsBack) {
  auto sources = parse_book_source_document("[" + source_text("A") + "," + source_text("B") + "]");
  ASSERT_TRUE(sources.has_value());
  // The sources are written with indentation and read by the strict reader, so the writer may not
  // repeat a key or leave out a required one.
  auto back = parse_stored_book_sources(stored_book_sources_to_json(*sources).dump(2));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, *sources);
}

TEST(BookRecords, SnakeCaseKeysInOrder) {
  // The info values are given in the order author, cover, intro, kind, last chapter, name, toc,
  // word count. This is the order in which they are written too, and it differs from the rule
  // records, where name comes first.
  BookListItem item{"/b/1", {"au", "cv", "in", "ki", "la", "na", "to", "wo"}};
  OrderedJson j = book_list_item_to_json(item);
  EXPECT_EQ(j.dump(),
            R"({"book_url":"/b/1","author":"au","cover_url":"cv","intro":"in","kind":"ki",)"
            R"("last_chapter":"la","name":"na","toc_url":"to","word_count":"wo"})");
  auto back = book_list_item_from_json(j);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, item);
  // The info can also be converted by itself, without the book_url that a list item adds.
  auto info = book_info_from_json(book_info_to_json(item.info));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, item.info);
  // A result record without toc_url is an error, while a source whose rules lack tocUrl reads it
  // as empty text.
  j.erase("toc_url");
  auto missing = book_list_item_from_json(j);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "missing field `toc_url`");
}

}  // namespace
}  // namespace quire::book_source
