/*
 * Runs the operations of BookSourceParser (search, explore, book info, chapter list, chapter
 * content) against a FixtureSite on this machine. A test takes the source from the fixture, often
 * changes one rule or URL in it, creates a parser and checks two things: the values returned, and
 * the requests the site logged. The log matters as much as the values, because it shows which
 * pages were fetched, in what order, and that some calls fetch nothing. A parser carries cookies,
 * variables and the last book page from one call to the next, so whether a test reuses a parser or
 * makes a new one is part of what it checks.
 */
#include "book_source/book.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_site.h"

namespace quire::book_source {
namespace {

using testing::FixtureSite;
using testing::read_fixture;

// GoogleTest builds a new fixture object for each test, so each starts with its own site and an
// empty request log.
class BookOperations : public ::testing::Test {
 protected:
  BookSource source() const {
    std::string text = read_fixture("site_source.json");
    // Replaces only the first "BASE", four characters long. The fixture must contain it: without a
    // match, find gives npos and replace throws std::out_of_range.
    text.replace(text.find("BASE"), 4, site.base());
    auto doc = parse_book_source_document(text);
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot stand in a
    // function that returns a value. The error text is only evaluated when the check fails.
    EXPECT_TRUE(doc.has_value()) << doc.error().text();
    return doc->front();
  }
  // Returns a new parser by value. Tests that change the source call this again, so that the
  // changed rules are the ones in use.
  BookSourceParser parser(const BookSource& s) const {
    auto p = BookSourceParser::create(s);
    EXPECT_TRUE(p.has_value()) << p.error().text();
    return std::move(*p);
  }
  FixtureSite site;
};

// Comparing the names as one vector checks count, order and spelling in a single assertion.
std::vector<std::string> names(const std::vector<BookListItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.info.name);
  return out;
}

TEST_F(BookOperations, SearchReadsEveryResult) {
  auto p = parser(source());
  auto books = p.search_books("斗破", 1, 20);
  ASSERT_TRUE(books.has_value()) << books.error().text();
  // The middle element has no data-info: its book URL is the result page itself.
  ASSERT_EQ(books->size(), 3u);
  const BookListItem& first = (*books)[0];
  EXPECT_EQ(first.book_url, site.base() + "/book/1");
  EXPECT_EQ(first.info.name, "斗破苍穹");
  EXPECT_EQ(first.info.author, "天蚕土豆");
  EXPECT_EQ(first.info.intro, "青年萧炎");
  // Two matches of one field are joined with a newline.
  EXPECT_EQ(first.info.kind, "玄幻\n热血");
  EXPECT_EQ(first.info.last_chapter, "第三章");
  EXPECT_EQ(first.info.cover_url, "");
  EXPECT_EQ((*books)[1].info.name, "没有地址");
  // The URL keeps the key percent-encoded as UTF-8: 斗 is E6 96 97 and 破 is E7 A0 B4.
  EXPECT_EQ((*books)[1].book_url, site.base() + "/search?q=%E6%96%97%E7%A0%B4&p=1&n=20");
  EXPECT_EQ((*books)[2].book_url, site.base() + "/book/2");
  EXPECT_EQ((*books)[2].info.last_chapter, "第九章");
  // The log holds the query decoded and in the order n, p, q, while the URL above has q, p, n.
  // Expected targets have to be written in the log's form, not the URL's.
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/search?n=20&p=1&q=斗破"});
}

TEST_F(BookOperations, SearchUrlOptions) {
  BookSource s = source();
  // A JavaScript object literal: POST, a form body encoded in GBK.
  s.search_url = "/post-search,{'method':'POST','charset':'gbk',body:'searchkey={{key}}&t=1'}";
  auto books = parser(s).search_books("斗破", 1, 20);
  ASSERT_TRUE(books.has_value()) << books.error().text();
  EXPECT_EQ(books->size(), 3u);
  // In GBK the key is four bytes, B6 B7 for 斗 and C6 C6 for 破, and those bytes are what gets
  // percent-encoded. The rest of the body is sent as written.
  EXPECT_EQ(site.last_body(), "searchkey=%B6%B7%C6%C6&t=1");
  // The options name no content type, so a POST body goes out as a form.
  EXPECT_EQ(site.seen().back().header("Content-Type"), "application/x-www-form-urlencoded");
  // The key of a GET query in GBK; a comma not followed by "{" belongs to the address.
  site.clear();
  // The options start at the comma followed by a space and "{". The comma in "a,b" stays in the
  // query, as the logged target shows.
  s.search_url = "/search?q={{key}}&x=a,b, {\"charset\":\"gbk\",\"headers\":{\"X-A\":\"1\"}}";
  ASSERT_TRUE(parser(s).search_books("斗破", 1, 20).has_value());
  ASSERT_EQ(site.seen().size(), 1u);
  EXPECT_EQ(site.seen()[0].target, "/search?q=\xB6\xB7\xC6\xC6&x=a,b");
  EXPECT_EQ(site.seen()[0].header("X-A"), "1");
  // A cookie set by one request goes with the next of the same parser.
  site.clear();
  s.search_url = "/session-search?q={{key}}";
  // One parser is kept for all three requests below, since the cookie lives in its client. Calling
  // parser(s) again would lose it.
  auto p = parser(s);
  // Before the cookie is set the page has no results, which is an empty list and not an error.
  ASSERT_TRUE(p.search_books("x", 1, 20)->empty());
  ASSERT_TRUE(p.client().get("/prepare").has_value());
  EXPECT_EQ(p.search_books("x", 1, 20)->size(), 3u);
}

TEST_F(BookOperations, SearchFailsWhenAFetchFails) {
  BookSource s = source();
  // An absolute address goes to its own host instead of the site. Nothing is expected to listen on
  // port 1, so the connection itself fails and the error kind is Http.
  s.search_url = "http://127.0.0.1:1/{{key}}";
  auto p = parser(s);
  auto books = p.search_books("x", 1, 20);
  ASSERT_FALSE(books.has_value());
  EXPECT_EQ(books.error().kind(), SourceErrorKind::Http);
  EXPECT_TRUE(site.targets().empty());
  // A search URL built by a script is not run.
  s.search_url = "@js:'/s?q='+key";
  auto script = parser(s).search_books("x", 1, 20);
  ASSERT_FALSE(script.has_value());
  EXPECT_EQ(script.error().text(), kNeedsScript);
}

TEST_F(BookOperations, ExploreCategoriesInEachForm) {
  auto p = parser(source());
  auto items = p.explore_categories();
  ASSERT_TRUE(items.has_value()) << items.error().text();
  // The placeholder {{page}} stays in the URL, since explore_books fills it in for the page asked
  // for.
  EXPECT_EQ(*items, (std::vector<ExploreItem>{{"玄幻", "/category/xuanhuan/{{page}}"},
                                              {"仙侠", "/category/xianxia/{{page}}"}}));
  // With an item rule set, the categories are read from a fetched page, here the site's root.
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/"});

  BookSource s = source();
  // Without the item rule, the text of explore_url itself is the category list. The cases below
  // depend on this.
  s.rule_explore_item.reset();
  struct Case {
    std::string explore;
    std::vector<ExploreItem> items;
  };
  // The forms are a JSON array, the same with single quotes, bare keys and trailing commas,
  // "title::url" lines, and "title::url" entries joined by "&&". A line without "::", such as
  // "-----", gives no entry, while "标题::" gives a heading with an empty URL.
  const std::vector<Case> cases = {
      {R"(  [{"title":"全部","url":"/category/all/{{page}}"},{"title":"完本","url":"/e/{{page}}"}])",
       {{"全部", "/category/all/{{page}}"}, {"完本", "/e/{{page}}"}}},
      // An entry without a URL is a heading.
      {R"([{"title":"Boys","url":"","style":{"layout_flexBasisPercent":1}},{"title":"缺地址"},)"
       R"({'title':'Fantasy',url:'/c/1/{{page}}',},])",
       {{"Boys", ""}, {"缺地址", ""}, {"Fantasy", "/c/1/{{page}}"}}},
      {"Hot::/top/hot_{{page}}.html\nNew::/new/{{page}}.html\n-----\n",
       {{"Hot", "/top/hot_{{page}}.html"}, {"New", "/new/{{page}}.html"}}},
      {"Hot::/top/hot<,_{{page}}>.html&&All::/all.html&&标题::",
       {{"Hot", "/top/hot<,_{{page}}>.html"}, {"All", "/all.html"}, {"标题", ""}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    s.explore_url = c.explore;
    auto got = parser(s).explore_categories();
    ASSERT_TRUE(got.has_value()) << c.explore << ": " << got.error().text();
    EXPECT_EQ(*got, c.items) << c.explore;
  }
  // The one target is the "/" requested by the first parser above.
  EXPECT_EQ(site.targets().size(), 1u);  // none of them requests anything
  s.explore_url = "@js:JSON.stringify([])";
  auto script = parser(s).explore_categories();
  ASSERT_FALSE(script.has_value());
  EXPECT_EQ(script.error().text(), kNeedsScript);
}

TEST_F(BookOperations, ExploreBooksExpandsTheTemplate) {
  auto p = parser(source());
  // Page 2 replaces {{page}}, so the site sees /category/xuanhuan/2.
  auto books = p.explore_books("/category/xuanhuan/{{page}}", 2, 20);
  ASSERT_TRUE(books.has_value()) << books.error().text();
  EXPECT_EQ(names(*books), (std::vector<std::string>{"斗破苍穹", "凡人修仙传"}));
  EXPECT_EQ((*books)[1].info.author, "忘语");
  EXPECT_EQ((*books)[1].book_url, site.base() + "/book/2");
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/category/xuanhuan/2"});

  // Page lists pick by page number, the last item for later pages; a fixed address is
  // fetched as it is.
  site.clear();
  // The list <7,{{page}}> has two items. Page 1 takes the first and requests 7; page 3 is past the
  // end, takes the last item, {{page}}, and requests 3.
  ASSERT_TRUE(p.explore_books("/category/xuanhuan/<7,{{page}}>", 1, 20).has_value());
  ASSERT_TRUE(p.explore_books("/category/xuanhuan/<7,{{page}}>", 3, 20).has_value());
  ASSERT_TRUE(p.explore_books(site.base() + "/category/dushi/9", 1, 20).has_value());
  EXPECT_EQ(site.targets(),
            (std::vector<std::string>{"/category/xuanhuan/7", "/category/xuanhuan/3",
                                      "/category/dushi/9"}));

  // Without explore rules the search rules read the page; without either, an error.
  BookSource s = source();
  s.rule_explore.reset();
  auto by_search = parser(s).explore_books("/category/xuanhuan/{{page}}", 1, 20);
  ASSERT_TRUE(by_search.has_value()) << by_search.error().text();
  // The explore rules are already gone, so emptying the search list rule leaves nothing that can
  // read the page.
  s.rule_search.book_list.clear();
  auto none = parser(s).explore_books("/category/xuanhuan/{{page}}", 1, 20);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "explore rule is none");
}

TEST_F(BookOperations, BookInfoThenChapterListFromTheKeptPage) {
  auto p = parser(source());
  // Besides returning the fields, this keeps the fetched page in the parser, which chapter_list
  // falls back on below.
  auto info = p.book_info("/book/1");
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(info->name, "斗破苍穹");
  EXPECT_EQ(info->author, "天蚕土豆");
  EXPECT_EQ(info->intro, "少年萧炎");
  EXPECT_EQ(info->kind, "玄幻");
  EXPECT_EQ(info->last_chapter, "第三章 大结局");
  // Resolved against the book page.
  EXPECT_EQ(info->toc_url, site.base() + "/book/list.html");
  // The source's rules store bid while the book page is read. Later rules of the same parser can
  // fetch it with @get:{bid}.
  EXPECT_EQ(p.analyzer().variables().at("bid"), "1001");

  // An empty table-of-contents URL: the book page is the table of contents.
  BookInfo here = *info;
  here.toc_url.clear();
  auto chapters = p.chapter_list(here);
  ASSERT_TRUE(chapters.has_value()) << chapters.error().text();
  // The second has no URL of its own: its text is on the table-of-contents page.
  EXPECT_EQ(*chapters, (std::vector<BookChapter>{{"第一章 陨落的天才", site.base() + "/chapter/1"},
                                                 {"第二章 没有地址", site.base() + "/book/1"},
                                                 {"第三章 大结局", site.base() + "/chapter/3"}}));
  // One request in total: the chapter list came from the kept page without a second fetch.
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/book/1"});
}

TEST_F(BookOperations, ChapterListFetchesTheTocUrl) {
  auto p = parser(source());
  // One parser reads both books in turn. The log below shows that the second book gets its own
  // table of contents and nothing left over from the first.
  for (std::string book : {"/book/2", "/book/3"}) {
    auto info = p.book_info(book);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    auto chapters = p.chapter_list(*info);
    ASSERT_TRUE(chapters.has_value()) << chapters.error().text();
    EXPECT_EQ(*chapters,
              (std::vector<BookChapter>{{"第一章 山村少年", site.base() + "/chapter/11"},
                                        {"第二章 七玄门", site.base() + "/chapter/12"}}));
  }
  EXPECT_EQ(site.targets(),
            (std::vector<std::string>{"/book/2", "/book/2/toc", "/book/3", "/book/3/toc"}));
  // A new parser has read no book page, so an empty table-of-contents URL has nothing to fall back
  // on and the call fails.
  auto fresh = parser(source());
  auto none = fresh.chapter_list(BookInfo{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "temp is none");
  // A relative one of a result resolves against the source's address.
  BookInfo b;
  b.toc_url = "book/2/toc";
  auto relative = fresh.chapter_list(b);
  ASSERT_TRUE(relative.has_value()) << relative.error().text();
  EXPECT_EQ(relative->size(), 2u);
}

TEST_F(BookOperations, AFailingFieldIsEmpty) {
  // A rule that cannot work costs only its own field: the call still succeeds and the other fields
  // are filled.
  BookSource s = source();
  s.rule_book_info.word_count = "$.words";      // a JSON path on HTML
  s.rule_book_info.cover_url = "@css:[[[@src";  // no selector
  auto p = parser(s);
  auto info = p.book_info("/book/1");
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(info->name, "斗破苍穹");
  EXPECT_EQ(info->word_count, "");
  EXPECT_EQ(info->cover_url, "");
  ASSERT_TRUE(p.last_book_page().has_value());
  // The page is kept whole, with the chapter titles that chapter_list would need, even though two
  // field rules failed.
  EXPECT_NE(p.last_book_page()->find("陨落的天才"), std::string::npos);
}

TEST_F(BookOperations, ChapterContentOnOnePage) {
  auto p = parser(source());
  auto text = p.chapter_content("/chapter/5");
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text, "第5章\n正文");               // one line per paragraph, trimmed
  auto missing = p.chapter_content("/missing");  // a 404 body is content like any other
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, "没有这一章");
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/chapter/5", "/missing"}));
}

TEST_F(BookOperations, PagedChapterReadsFromStartToEnd) {
  BookSource s = source();
  // The four values are the content rule, the address of further pages, the first index and a rule
  // for the last index. That last rule reads 3 from the first page, so after /paged/1 the indexes
  // 2 and 3 are requested.
  s.rule_content =
      RuleContentMore{"@css:#content@text", "/paged/1_{{index}}", 2, "@css:span.total@text"};
  auto p = parser(s);
  auto text = p.chapter_content("/paged/1");
  ASSERT_TRUE(text.has_value()) << text.error().text();
  // Pages are joined with two spaces, not with a newline.
  EXPECT_EQ(*text, "页1  页2  页3");
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/paged/1", "/paged/1_2", "/paged/1_3"}));

  site.clear();
  // The first page is read in any case; with start 4 and end 3 the range of further pages is
  // empty.
  std::get<RuleContentMore>(s.rule_content).start = 4;  // above the last index
  auto only_first = parser(s).chapter_content("/paged/1");
  ASSERT_TRUE(only_first.has_value());
  EXPECT_EQ(*only_first, "页1");
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/paged/1"});

  // The largest index is read once; counting does not wrap around to 0.
  site.clear();
  // Start is 2^64-1, and the end rule replaces the 3 it reads with the same number, so the range
  // holds one index. Adding 1 to it would give 0, and a plain "index <= end" loop would not
  // finish. The address uses the total instead of the index, so the page requested is /paged/1_3,
  // which exists.
  s.rule_content =
      RuleContentMore{"@css:#content@text", "/paged/1_{{@css:span.total@text}}",
                      18446744073709551615u, "@css:span.total@text##3##18446744073709551615"};
  auto last_index = parser(s).chapter_content("/paged/1");
  ASSERT_TRUE(last_index.has_value()) << last_index.error().text();
  EXPECT_EQ(*last_index, "页1  页3");
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/paged/1", "/paged/1_3"}));

  // An end rule that matches nothing gives an empty string. This fails the whole chapter rather
  // than counting as no further pages.
  std::get<RuleContentMore>(s.rule_content).end = "@css:span.none@text";
  auto empty_end = parser(s).chapter_content("/paged/1");
  ASSERT_FALSE(empty_end.has_value());
  EXPECT_EQ(empty_end.error().kind(), SourceErrorKind::ParseError);
  EXPECT_EQ(empty_end.error().text(), "cannot parse integer from empty string");
}

TEST_F(BookOperations, PutBeforeACopyIsSeenByTheCopyOnly) {
  auto p = parser(source());
  ASSERT_TRUE(p.book_info("/book/1").has_value());  // stores bid = 1001
  // The copy takes the variables and the kept page as they are now. From here on the two parsers
  // change independently.
  BookSourceParser copy = p;
  EXPECT_EQ(copy.last_book_page(), p.last_book_page());
  ASSERT_TRUE(p.book_info("/book/2").has_value());  // bid = 1002 in p only
  nlohmann::json vars = {{"index", 1}};
  // @get:{bid} reads the parser's own variable, while {{index}} comes from the JSON passed in, so
  // the two results differ only in the book number.
  EXPECT_EQ(*copy.analyzer().evaluate_string("/b/@get:{bid}/{{index}}", "", &vars), "/b/1001/1");
  EXPECT_EQ(*p.analyzer().evaluate_string("/b/@get:{bid}/{{index}}", "", &vars), "/b/1002/1");
  // The copy's kept page is still book 1's.
  auto chapters = copy.chapter_list(BookInfo{});
  ASSERT_TRUE(chapters.has_value());
  EXPECT_EQ(chapters->front().url, site.base() + "/chapter/1");
}

TEST_F(BookOperations, AStoppedCallerSendsNothing) {
  auto p = parser(source());
  // The stop is requested before the first call. Tokens from one stop_source share its state, so
  // both calls below see it.
  std::stop_source stop;
  stop.request_stop();
  auto books = p.search_books("x", 1, 20, stop.get_token());
  ASSERT_FALSE(books.has_value());
  EXPECT_EQ(books.error().text(), "request cancelled");
  EXPECT_FALSE(p.chapter_content("/chapter/1", stop.get_token()).has_value());
  // The token is checked before anything is sent, not only while waiting for an answer.
  EXPECT_TRUE(site.targets().empty());
}

TEST_F(BookOperations, CreationFailsOnBadHeaders) {
  BookSource s = source();
  // This is valid JSON but an array, not an object of header names. The error comes from create,
  // before any request is made.
  s.header = "[]";
  auto p = BookSourceParser::create(s);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().kind(), SourceErrorKind::Json);
}

}  // namespace
}  // namespace quire::book_source
