/*
 * Runs JSONPath expressions against a small store document and compares the matches as text. A
 * helper parses the path, searches the document and folds matches or an error into one string,
 * which a table of paths is checked against. Further tests cover error messages for malformed
 * paths, descent through a deeply nested value, and random paths that must either parse or fail
 * with the usual message.
 */
#include "book_source/analyzer/jsonpath.h"

#include <gtest/gtest.h>

#include <string>

namespace quire::book_source {
namespace {

using jsonpath::Json;

// Results depend on members keeping their written order: "$..price" ends with the bicycle's 19.95,
// although "bicycle" sorts before "book". Only the last two books have an isbn, which the
// existence filters rely on.
constexpr const char* kStore = R"({
  "store": {
    "book": [
      {"category": "ref", "author": "Nigel", "title": "Sayings", "price": 8.95},
      {"category": "fiction", "author": "Evelyn", "title": "Sword", "price": 12.99},
      {"category": "fiction", "author": "Herman", "title": "Moby", "isbn": "0-553", "price": 8.99},
      {"category": "fiction", "author": "Tolkien", "title": "Lord", "isbn": "0-395", "price": 22.99}
    ],
    "bicycle": {"color": "red", "price": 19.95}
  },
  "a b": {"c.d": 1, "中文": "zh"},
  "n": null,
  "flags": [true, false, 0, "", null]
})";

// Parsing and searching can each fail, and both give text starting with "error: ". No match gives
// an empty string. Values are dumped as JSON, so a string keeps its quotes and even an empty one
// cannot be taken for no match.
std::string run(const Json& doc, const std::string& path) {
  auto parsed = jsonpath::Path::parse(path);
  if (!parsed) return "error: " + parsed.error();
  auto found = parsed->find(doc);
  if (!found) return "error: " + found.error();
  std::string out;
  for (const Json* v : *found) {
    if (!out.empty()) out += '|';
    out += v->dump();
  }
  return out;
}

// Filters compare without converting types, so '8.95' does not equal the number 8.95, and two
// missing members count as equal. && binds tighter than ||: without parentheses the isbn=='x' test
// limits only the price part and "Sayings" still matches.
TEST(JsonPath, FindsMatchesInDocumentOrder) {
  struct Case {
    const char* path;
    const char* result;
  };
  // Slices are clipped to the four books: [1:10:2] takes 1 and 3, and [2:0:-1] takes 2 and 1,
  // stopping before 0. A step of 0 selects nothing. With the largest 64-bit steps, adding the step
  // to the index could overflow, so the walk must end after its first element.
  const Case cases[] = {
      {"$.store.bicycle.color", R"("red")"},
      {"  $.store.bicycle.color  ", R"("red")"},
      {"$['store']['bicycle'][\"color\"]", R"("red")"},
      {"$['a b']['c.d']", "1"},
      {"$.a b", "error: Invalid JSONPath \"$.a b\": unexpected \"b\" at position 4"},
      {"$['a b'].中文", R"("zh")"},
      {"$['a b']['\\u4e2d\\u6587']", R"("zh")"},
      {"$.store.bicycle.*", R"("red"|19.95)"},
      {"$.store.book[*].author", R"("Nigel"|"Evelyn"|"Herman"|"Tolkien")"},
      {"$..author", R"("Nigel"|"Evelyn"|"Herman"|"Tolkien")"},
      {"$..price", "8.95|12.99|8.99|22.99|19.95"},
      {"$.store..color", R"("red")"},
      {"$..[0].title", R"("Sayings")"},
      {"$..*.color", R"("red")"},
      {"$.store.book[2].title", R"("Moby")"},
      {"$.store.book[-1].title", R"("Lord")"},
      {"$.store.book[-5].title", ""},
      {"$.store.book[4].title", ""},
      {"$.store.book[0:2].title", R"("Sayings"|"Sword")"},
      {"$.store.book[:2].title", R"("Sayings"|"Sword")"},
      {"$.store.book[-2:].title", R"("Moby"|"Lord")"},
      {"$.store.book[::2].title", R"("Sayings"|"Moby")"},
      {"$.store.book[1:10:2].title", R"("Sword"|"Lord")"},
      {"$.store.book[::-1].title", R"("Lord"|"Moby"|"Sword"|"Sayings")"},
      {"$.store.book[2:0:-1].title", R"("Moby"|"Sword")"},
      {"$.store.book[::0].title", ""},
      {"$.store.book[1:10:9223372036854775807].title", R"("Sword")"},
      {"$.store.book[3::-9223372036854775808].title", R"("Lord")"},
      {"$.store.book[0,3].title", R"("Sayings"|"Lord")"},
      {"$.store.book[0]['title','author']", R"("Sayings"|"Nigel")"},
      {"$.store.book[?(@.isbn)].title", R"("Moby"|"Lord")"},
      {"$.store.book[?(!@.isbn)].title", R"("Sayings"|"Sword")"},
      {"$.store.book[?(@.price < 10)].title", R"("Sayings"|"Moby")"},
      {"$.store.book[?(@.price<10 && @.category=='fiction')].title", R"("Moby")"},
      {"$.store.book[?(@.category=='ref' || @.price>20)].title", R"("Sayings"|"Lord")"},
      {"$.store.book[?(@.category=='ref' || @.price>20 && @.isbn=='x')].title", R"("Sayings")"},
      {"$.store.book[?((@.category=='ref' || @.price>20) && @.isbn)].title", R"("Lord")"},
      {"$.store.book[?@.price>=22.99].title", R"("Lord")"},
      {"$.store.book[?(@.price <= 8.95)].title", R"("Sayings")"},
      {"$.store.book[?(@.author != 'Nigel')].title", R"("Sword"|"Moby"|"Lord")"},
      {"$.store.book[?(@.price > $.store.bicycle.price)].title", R"("Lord")"},
      {"$.store.book[?(@.title > 'R')].title", R"("Sayings"|"Sword")"},
      {"$.store.book[?(@.missing == @.other)].title", R"("Sayings"|"Sword"|"Moby"|"Lord")"},
      {"$.store.book[?(@.price == '8.95')].title", ""},
      {"$..book[?(@.title==\"Sword\")].price", "12.99"},
      {"$.store[?(@.color)].price", "19.95"},
      {"$.flags[?(@ == null)]", "null"},
      {"$.flags[?(@ == false)]", "false"},
      {"$.flags[?(@ == 0)]", "0"},
      {"$.n", "null"},
      {"$.store.book.title", ""},
      {"$", ""},  // replaced below: the whole document
  };
  Json doc = Json::parse(kStore);
  for (const Case& c : cases) {
    std::string want = std::string(c.path) == "$" ? doc.dump() : c.result;
    EXPECT_EQ(run(doc, c.path), want) << c.path;
  }
}

TEST(JsonPath, RejectsMalformedPaths) {
  struct Case {
    std::string path;
    const char* message_part;
  };
  // The 500 parentheses and 500 exclamation marks check that nesting has a limit and ends in an
  // error, not in unbounded recursion. The 20-digit index is beyond 64 bits and must be refused,
  // not wrapped.
  const Case cases[] = {
      {"store.book", "expected \"$\""},
      {"", "expected \"$\", found end of path"},
      {"$.", "expected a member name"},
      {"$[", "expected a selector"},
      {"$['a", "unterminated string"},
      {"$[1", "expected \",\" or \"]\""},
      {"$[?(@.a ==)]", "expected a path or a value"},
      {"$[?(@.a == 1]", "expected \")\""},
      {"$[?(1)]", "a literal alone is not a test"},
      {"$[\xE4\xB8\xAD]", "expected a selector, found \"\xE4\xB8\xAD\" at"},
      {"$[99999999999999999999]", "integer out of range"},
      {"$[?(" + std::string(500, '(') + "@.a" + std::string(500, ')') + ")]", "nested too deeply"},
      {"$[?(" + std::string(500, '!') + "@.a)]", "nested too deeply"},
  };
  Json doc = Json::parse(kStore);
  for (const Case& c : cases) {
    auto parsed = jsonpath::Path::parse(c.path);
    // Stops the test before error() is read, which is meaningful only for a failed parse.
    ASSERT_FALSE(parsed.has_value()) << c.path;
    EXPECT_TRUE(parsed.error().starts_with("Invalid JSONPath")) << parsed.error();
    EXPECT_NE(parsed.error().find(c.message_part), std::string::npos)
        << c.path.substr(0, 40) << " -> " << parsed.error();
  }
}

TEST(JsonPath, RecursiveDescentOnDeepValues) {
  Json doc = 1;
  // Each round wraps the value so far in a new object, moving it to avoid a deep copy. "$..k" then
  // matches once per level, outermost first, so the last of the 400 matches is the innermost 1.
  for (int i = 0; i < 400; ++i) doc = Json{{"k", std::move(doc)}};
  auto path = jsonpath::Path::parse("$..k");
  ASSERT_TRUE(path.has_value());
  auto found = path->find(doc);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 400u);
  EXPECT_EQ(*found->back(), 1);
}

}  // namespace
}  // namespace quire::book_source

namespace quire::book_source {
namespace {

// Random strings over the path alphabet: each parses or fails with a message.
TEST(JsonPath, ArbitraryTextParsesOrFails) {
  const std::string alphabet = "$@.[]()*?,:'\"\\!=<>&|-0129abn ";
  Json doc = Json::parse(kStore);
  uint64_t state = 7;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>(state >> 33);
  };
  size_t parsed = 0;
  for (int i = 0; i < 5000; ++i) {
    // A path must begin with "$"; drawing that character at random too would make nearly every
    // text fail at once.
    std::string text = "$";
    size_t len = next() % 24;
    for (size_t k = 0; k < len; ++k) text += alphabet[next() % alphabet.size()];
    auto path = jsonpath::Path::parse(text);
    if (path) {
      ++parsed;
      // The result is not checked, as any outcome is allowed; the search only has to return.
      path->find(doc);
    } else {
      EXPECT_TRUE(path.error().starts_with("Invalid JSONPath")) << text;
    }
  }
  // Shows that the searching branch ran at all; a drawn length of 0 leaves just "$", which parses.
  EXPECT_GT(parsed, 0u);
}

}  // namespace
}  // namespace quire::book_source
