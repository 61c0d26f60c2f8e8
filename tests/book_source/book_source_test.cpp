/*
 * Pins how book-source JSON is read, judged and written back. There are two ways in: the import
 * reader forgives much, skips bad array elements and lets the last of a repeated key win, while
 * the reader of the stored list fails on one bad record or on a repeated known key. Many tests are
 * tables that splice a fragment into one small valid source, parse it, and compare the result or
 * the exact error text. The round-trip tests send parsed sources through the writer and back and
 * expect equal values.
 */
#include "book_source/book_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/utf8.h"

namespace quire::book_source {
namespace {

// A source with only the required keys; `extra` is spliced in before the closing brace.
std::string source_text(const std::string& name, const std::string& extra = "") {
  // extra must start with a comma, since it follows the last rule object. A key it repeats comes
  // later in the text, so on import it replaces the default here as a whole: with "ruleSearch":{}
  // the bookList given below is gone.
  return R"({"bookSourceGroup":"g","bookSourceName":")" + name +
         R"(","bookSourceUrl":"http://a.test","lastUpdateTime":5,"searchUrl":"/s?q={{key}}",)"
         R"("ruleBookInfo":{"name":"n","author":"a"},"ruleContent":{"content":"c"},)"
         R"("ruleSearch":{"bookList":"l","bookUrl":"u","name":"n","author":"a"},)"
         R"("ruleToc":{"chapterList":"cl","chapterName":"cn","chapterUrl":"cu"})" +
         extra + "}";
}

// An empty error means the document must parse, and names is then compared; otherwise names is not
// looked at.
struct DocumentCase {
  const char* label;
  std::string text;
  std::vector<std::string> names;  // of the sources read, in order
  std::string error;               // when the document fails
};

TEST(BookSourceDocument, ObjectsArraysAndOtherTopLevels) {
  // An array fails only when no element survives, and then the message is the skip summary; one
  // good source is enough to succeed. A lone object gives its own reason without counts. The more
  // frequent reason comes first: 3 and "s" (2) are listed ahead of {"x":1} (1), although that
  // element stands first.
  const std::vector<DocumentCase> cases = {
      {"one object", source_text("A"), {"A"}, ""},
      {"array drops the bad element and keeps order",
       "[" + source_text("A") + R"(,{"bookSourceName":"bad"},)" + source_text("B") + "]",
       {"A", "B"},
       ""},
      {"array of bad elements only says what was skipped",
       R"([{"x":1}, 3, "s"])",
       {},
       "共 3 个书源：可导入 0 个，已跳过 3 个；书源不是 JSON 对象 (2 个)；书源缺少字段 "
       "bookSourceName (1 个)"},
      {"a one-source array whose source is refused",
       "[" + source_text("A", R"(,"ruleSearch":{})") + "]",
       {},
       "共 1 个书源：可导入 0 个，已跳过 1 个；ruleSearch 缺少字段 bookList (1 个)"},
      {"single invalid object names the missing key",
       R"({"bookSourceName":"only"})",
       {},
       "书源缺少字段 bookSourceUrl"},
      {"string top level", R"("text")", {}, "value is not object or array"},
      {"number top level", "12", {}, "value is not object or array"},
      {"boolean top level", "true", {}, "value is not object or array"},
      {"null top level", "null", {}, "value is not object or array"},
      {"last of a repeated key wins on import",
       source_text("first", R"(,"bookSourceName":"second")"),
       {"second"},
       ""},
      // What the collections write.
      {"lastUpdateTime as a string", source_text("A", R"(,"lastUpdateTime":"5")"), {"A"}, ""},
      {"negative lastUpdateTime", source_text("A", R"(,"lastUpdateTime":-1)"), {"A"}, ""},
      {"name not a string",
       source_text("A", R"(,"bookSourceName":-0)"),
       {},
       "书源的 bookSourceName 不是字符串"},
      {"large float respondTime", source_text("A", R"(,"respondTime":1e20)"), {"A"}, ""},
      {"httpConfig null", source_text("A", R"(,"httpConfig":null)"), {"A"}, ""},
      {"ruleContent without content", source_text("A", R"(,"ruleContent":{"start":1})"), {"A"}, ""},
      {"empty ruleExplore, blank header, empty ruleBookInfo",
       source_text("A", R"(,"ruleExplore":{},"header":"  ","ruleBookInfo":{})"),
       {"A"},
       ""},
      {"no group, time or search URL",
       R"({"bookSourceName":"A","bookSourceUrl":"http://a.test","ruleSearch":{"bookList":"l"}})",
       {"A"},
       ""},
      {"a rule that is no string",
       source_text("A", R"(,"ruleToc":{"chapterList":["x"]})"),
       {},
       "ruleToc.chapterList 不是字符串"},
      {"a rule object that is no object",
       source_text("A", R"(,"ruleToc":"x")"),
       {},
       "ruleToc 不是 JSON 对象"},
      {"header that is an array",
       source_text("A", R"(,"header":[1])"),
       {},
       "header 不是 JSON 对象"},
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
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(r.has_value()) << r.error().text();
    std::vector<std::string> names;
    for (const auto& s : *r) names.push_back(s.book_source_name);
    EXPECT_EQ(names, c.names);
  }
}

TEST(BookSourceDocument, LenientReadingAndWritingBack) {
  // The second ruleToc and ruleBookInfo replace the first ones entirely, which is why
  // rule_book_info.name is empty below although the base source has "n". The empty ruleExplore and
  // the empty header both read as absent, not as errors.
  auto r = parse_book_source_document(source_text(
      "A", R"(,"ruleExplore":{},"header":"","enabled":false,"bookSourceType":2,)"
           R"("concurrentRate":"1000","weight":3,"ruleToc":{"chapterList":"cl","nextTocUrl":"n",)"
           R"("isVip":"v"},"ruleBookInfo":{"init":"i","canReName":"x"})"));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  const BookSource& s = r->front();
  EXPECT_FALSE(s.rule_explore);
  EXPECT_FALSE(s.header);
  EXPECT_EQ(s.enabled, false);
  EXPECT_FALSE(is_text_source(s));
  EXPECT_EQ(s.concurrent_rate, "1000");
  EXPECT_EQ(s.rule_toc.next_toc_url, "n");
  EXPECT_EQ(s.rule_book_info.init, "i");
  EXPECT_EQ(s.rule_book_info.name, "");  // missing: an empty rule
  // Extra keys are checked at both levels, on the source itself (weight) and inside a rule object
  // (isVip, canReName), because each level has to carry its own through to the writer.
  auto j = book_source_to_json(s);
  EXPECT_EQ(j["ruleExplore"], nullptr);
  EXPECT_EQ(j["weight"], 3);  // unknown keys kept
  EXPECT_EQ(j["ruleToc"]["isVip"], "v");
  EXPECT_EQ(j["ruleBookInfo"]["canReName"], "x");
  EXPECT_EQ(j["enabled"], false);
  // The stored list reads the written source back unchanged.
  auto stored = parse_stored_book_sources(stored_book_sources_to_json({s}).dump());
  ASSERT_TRUE(stored.has_value()) << stored.error().text();
  EXPECT_EQ(stored->front(), s);
}

bool valid_utf8(const std::string& s) {
  return text::to_valid_utf8(s) == s;
}

// Counts characters by skipping UTF-8 continuation bytes, which have the form 10xxxxxx. 书 is three
// bytes, E4 B9 A6, and only the first counts, so it adds one.
std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(BookSourceDocument, ErrorTextsAreValidAndShort) {
  // A cut document, a document cut inside a character, a long junk page, a header and an
  // exploreUrl that do not read.
  std::string cut = "[" + source_text("A") + "," + source_text("这是一个很长的书源名字");
  // The last 20 bytes are ,"chapterUrl":"cu"}} so the cut falls after "chapterName":"cn" and
  // leaves the rule object, the source and the array open.
  cut.resize(cut.size() - 20);
  std::string mid_char = R"([{"bookSourceName":"书)";
  // Drops the last of the three bytes of 书, so the input ends inside a character; an error that
  // quoted it raw would not be valid UTF-8.
  mid_char.pop_back();
  const std::vector<std::string> texts = {
      cut, mid_char, "<html>" + std::string(90000, 'x') + "</html>", "{", "",
  };
  for (const auto& t : texts) {
    auto r = parse_book_source_document(t);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(valid_utf8(r.error().text())) << r.error().text();
    // The junk page alone has over 90,000 characters, so a message that quoted its input in full
    // would break this limit.
    EXPECT_LE(chars(r.error().text()), 260u) << r.error().text();
  }
  // The stored list and a category list read JSON too.
  for (const auto& t : texts) {
    auto r = parse_stored_book_sources(t);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(valid_utf8(r.error().text())) << r.error().text();
    EXPECT_LE(chars(r.error().text()), 260u) << r.error().text();
  }
  // A long quoted part is cut to 60 characters plus an ellipsis, and the closing quote stays, so
  // the message still reads as a quotation.
  auto err = readable_error("last read: '" + std::string(100, 'x') + "'");
  EXPECT_EQ(err, "last read: '" + std::string(60, 'x') + "…'");
}

TEST(BookSourceDocument, MalformedAndDeepJsonAreErrors) {
  const std::vector<std::string> texts = {
      "{", "[1,", R"({"a":})", source_text("A") + " trailing", "",
  };
  for (const auto& t : texts) {
    auto r = parse_book_source_document(t);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), SourceErrorKind::Json);
    EXPECT_NE(r.error().text().find("parse error"), std::string::npos) << r.error().text();
  }
  // 50,000 nested arrays: refused before any recursive reading.
  for (const std::string& deep : {"[" + std::string(50000, '[') + std::string(50000, ']') + "]",
                                  std::string(100000, '[') + std::string(100000, ']') + "x"}) {
    // The second text has a stray x at its end but still gets the depth message, so depth has to
    // be judged before that syntax error is reported.
    auto r = parse_book_source_document(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "JSON nesting exceeds 512 levels");
  }
}

TEST(BookSourceDocument, ImportSummaryGroupsReasons) {
  // Nine elements: A is good; 1, 2, 3 and [] are no objects (4); x and y lack a URL (2); z has a
  // number as its URL (1); B has a ruleSearch without bookList (1). That makes 8 skipped, and
  // after three named reasons the last one is folded into the line for other reasons.
  std::string doc = "[" + source_text("A") + R"(,1,2,3,{"bookSourceName":"x"},)" +
                    R"({"bookSourceName":"y"},[],{"bookSourceName":"z","bookSourceUrl":5},)" +
                    source_text("B", R"(,"ruleSearch":{})") + "]";
  auto r = import_book_source_document(doc);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->summary.headline(), "共 9 个书源：可导入 1 个，已跳过 8 个");
  EXPECT_EQ(
      r->summary.reason_lines(),
      (std::vector<std::string>{"书源不是 JSON 对象 (4 个)", "书源缺少字段 bookSourceUrl (2 个)",
                                "书源的 bookSourceUrl 不是字符串 (1 个)", "其他原因 (1 个)"}));
}

TEST(BookSourceDocument, NeedsMarkers) {
  struct Case {
    std::string extra;
    std::vector<std::string> needs;
  };
  // Placeholders alone do not need a script: {{key}}, {{page}} and the JSON path {{$.id}} give no
  // marker, but the arithmetic in {{(page-1)*20}} does. A loginUrl whose inner url is the text
  // null counts as no login. When both apply, the script marker comes before the web page marker.
  const std::vector<Case> cases = {
      {"", {}},
      {R"(,"ruleContent":{"content":"@js:result"})", {"⚠ 需要JS"}},
      {R"(,"searchUrl":"/s?o={{(page-1)*20}}")", {"⚠ 需要JS"}},
      {R"(,"searchUrl":"/s?q={{key}}&p={{page}}")", {}},
      {R"(,"ruleToc":{"chapterUrl":"{{$.id}}"})", {}},
      {R"(,"loginUrl":"https://a.test/login")", {"⚠ 需要登录"}},
      {R"(,"loginUrl":"{\"url\":\"null\"}")", {}},
      // Fetched plainly, but marked: such pages may need a browser.
      {R"(,"ruleToc":{"chapterUrl":"href##$##,{\"webView\":true}"})", {"⚠ 需要网页"}},
      {R"(,"searchUrl":"/s,{\"webView\":true}")", {"⚠ 需要网页"}},
      {R"x(,"ruleContent":{"content":"x","webJs":"a()"},"header":"@js:1")x",
       {"⚠ 需要JS", "⚠ 需要网页"}},
  };
  for (const auto& c : cases) {
    auto r = parse_book_source_document(source_text("A", c.extra));
    ASSERT_TRUE(r.has_value()) << c.extra << ": " << r.error().text();
    EXPECT_EQ(source_needs(r->front()), c.needs) << c.extra;
  }
}

struct ContentCase {
  const char* label;
  std::string rule_content;
  bool more;
  std::string written;  // ruleContent as written back
};

TEST(BookSourceRecord, RuleContentShapes) {
  // With a start of -1, 1.5 or "1" the content still reads, but as the smaller shape, and start
  // and end are then missing from what is written. The full case gives its keys in another order
  // to show that the writer has its own: content, nextContentUrl, start, end.
  const std::vector<ContentCase> cases = {
      {"content and start only read as One", R"({"content":"c","start":2})", false,
       R"({"content":"c"})"},
      {"all four keys read as More", R"({"end":"e","start":2,"nextContentUrl":"n","content":"c"})",
       true, R"({"content":"c","nextContentUrl":"n","start":2,"end":"e"})"},
      {"negative start reads as One",
       R"({"content":"c","nextContentUrl":"n","start":-1,"end":"e"})", false,
       R"({"content":"c","nextContentUrl":"n"})"},
      {"fractional start reads as One",
       R"({"content":"c","nextContentUrl":"n","start":1.5,"end":"e"})", false,
       R"({"content":"c","nextContentUrl":"n"})"},
      {"string start reads as One", R"({"content":"c","nextContentUrl":"n","start":"1","end":"e"})",
       false, R"({"content":"c","nextContentUrl":"n"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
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
  // A source without httpConfig still has the record, with its three members unset, so it is
  // written as an object of nulls and not as null. Missing rule strings differ again: they read as
  // "" and are written as "".
  EXPECT_FALSE(s.http_config.timeout || s.http_config.header || s.http_config.rate_limit);
  EXPECT_EQ(s.rule_search.info.cover_url, "");
  OrderedJson j = book_source_to_json(s);
  // The order is part of the check, so a key added or moved in the writer has to be changed here
  // and in the cache test, which lists the same fifteen.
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

TEST(BookSourceRecord, WriteReadWriteIsStable) {
  // Some keys come in another order than the writer uses (url before title, fillDuration before
  // maxCount), and one is extra. The first write settles the order; the second must then match it
  // byte for byte, which comparing the parsed values alone would not show.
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
  EXPECT_EQ(j["httpConfig"].dump(),
            R"({"timeout":100,"header":{"X":"1"},"rateLimit":{"maxCount":2,"fillDuration":0.5}})");
  EXPECT_EQ(j["ruleExploreItem"].dump(), R"({"title":"t","url":"u"})");
}

struct StoredCase {
  const char* label;
  std::string text;
  std::string error;
};

TEST(BookSourceStored, RepeatedKeysAreErrorsInTheStoredList) {
  // The stored reader is stricter than the import. For the second ruleToc the outer key is
  // reported, although chapterList is doubled inside it. One bad element fails the whole list, and
  // bookSourceGroup is required here, while an import may leave it out.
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
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Each of the 100,000 levels gives "a" a number and then gives "a" again with the next level as
  // its value, so the text is deep and full of repeats at once. The depth message must win.
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += R"({"a":1,"a":)";
    return s + "1" + std::string(100000, '}');
  }();
  const std::vector<StoredCase> cases = {
      // Unknown keys are kept with the source, so deep values are refused before reading.
      {"deep array under an unknown key",
       R"({"book_sources":[)" + source_text("A", R"(,"x":)" + deep) + "]}",
       "JSON nesting exceeds 512 levels"},
      {"deep repeated keys under an unknown key",
       R"({"book_sources":[)" + source_text("A", R"(,"x":)" + deep_objects) + "]}",
       "JSON nesting exceeds 512 levels"},
      {"deep array as a record",
       R"({"book_sources":[)" + source_text("A", R"(,"ruleExplore":)" + deep) + "]}",
       "JSON nesting exceeds 512 levels"},
      {"deep array as the list", R"({"book_sources":)" + deep + "}",
       "JSON nesting exceeds 512 levels"},
      {"deep array as the document", deep, "JSON nesting exceeds 512 levels"},
      {"unclosed deep array", R"({"book_sources":)" + std::string(200000, '['),
       "JSON nesting exceeds 512 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = parse_stored_book_sources(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->size(), 1u);
    } else {
      ASSERT_FALSE(r.has_value());
      // Only the start is compared, so detail may follow the message. The unclosed array must also
      // get the depth message and not one about its missing end.
      EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    }
  }
}

TEST(BookSourceStored, WrittenListReadsBack) {
  auto sources = parse_book_source_document("[" + source_text("A") + "," + source_text("B") + "]");
  ASSERT_TRUE(sources.has_value());
  auto back = parse_stored_book_sources(stored_book_sources_to_json(*sources).dump(2));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, *sources);
}

TEST(BookRecords, SnakeCaseKeysInOrder) {
  // The info strings are given by position, each with the first letters of its field, so two
  // swapped fields show up in the dump as a wrong pair, such as "author":"cv".
  BookListItem item{"/b/1", {"au", "cv", "in", "ki", "la", "na", "to", "wo"}};
  OrderedJson j = book_list_item_to_json(item);
  EXPECT_EQ(j.dump(),
            R"({"book_url":"/b/1","author":"au","cover_url":"cv","intro":"in","kind":"ki",)"
            R"("last_chapter":"la","name":"na","toc_url":"to","word_count":"wo"})");
  auto back = book_list_item_from_json(j);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, item);
  auto info = book_info_from_json(book_info_to_json(item.info));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, item.info);
  // A missing rule in an import reads as empty, but a missing key in a book record is an error
  // that names the key.
  j.erase("toc_url");
  auto missing = book_list_item_from_json(j);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "missing field `toc_url`");
}

}  // namespace
}  // namespace quire::book_source
