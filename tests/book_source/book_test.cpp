#include "book_source/book.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_site.h"

namespace quire::book_source {
namespace {

using testing::FixtureSite;
using testing::read_fixture;

class BookOperations : public ::testing::Test {
 protected:
  BookSource source() const {
    std::string text = read_fixture("site_source.json");
    text.replace(text.find("BASE"), 4, site.base());
    auto doc = parse_book_source_document(text);
    EXPECT_TRUE(doc.has_value()) << doc.error().text();
    return doc->front();
  }
  BookSourceParser parser(const BookSource& s) const {
    auto p = BookSourceParser::create(s);
    EXPECT_TRUE(p.has_value()) << p.error().text();
    return std::move(*p);
  }
  FixtureSite site;
};

std::vector<std::string> names(const std::vector<BookListItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.info.name);
  return out;
}

TEST_F(BookOperations, SearchFetchesEveryUrlInOrderAndParsesTheLast) {
  auto p = parser(source());
  auto books = p.search_books("斗破", 1, 20);
  ASSERT_TRUE(books.has_value()) << books.error().text();
  // The middle element has no data-info, so its Json bookUrl segment fails: it is left out.
  ASSERT_EQ(books->size(), 2u);
  const BookListItem& first = (*books)[0];
  EXPECT_EQ(first.book_url, "/book/1");
  EXPECT_EQ(first.info.name, "斗破苍穹");
  EXPECT_EQ(first.info.author, "天蚕土豆");
  EXPECT_EQ(first.info.intro, "青年萧炎");
  EXPECT_EQ(first.info.kind, "玄幻  热血");
  EXPECT_EQ(first.info.last_chapter, "第三章");
  EXPECT_EQ(first.info.cover_url, "");
  EXPECT_EQ((*books)[1].book_url, "/book/2");
  EXPECT_EQ((*books)[1].info.last_chapter, "第九章");

  auto seen = site.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/prepare");
  EXPECT_EQ(seen[1].target, "/search?n=20&p=1&q=斗破");
  EXPECT_FALSE(seen[0].has_header("Cookie"));
  EXPECT_EQ(seen[1].header("Cookie"), "session=ok");
}

TEST_F(BookOperations, SearchWithoutTheCookieMatchesNothing) {
  BookSource s = source();
  s.search_url = "/search?q={{key}}";
  auto p = parser(s);
  auto books = p.search_books("x", 1, 20);
  ASSERT_TRUE(books.has_value()) << books.error().text();
  EXPECT_TRUE(books->empty());
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/search?q=x"});
}

TEST_F(BookOperations, SearchFailsWhenAFetchFails) {
  BookSource s = source();
  s.search_url = "http://127.0.0.1:1/{{key}},/search?q={{key}}";
  auto p = parser(s);
  auto books = p.search_books("x", 1, 20);
  ASSERT_FALSE(books.has_value());
  EXPECT_EQ(books.error().kind(), SourceErrorKind::Http);
  EXPECT_TRUE(site.targets().empty());
}

TEST_F(BookOperations, ExploreCategoriesByRulesAndFromJson) {
  auto p = parser(source());
  auto items = p.explore_categories();
  ASSERT_TRUE(items.has_value()) << items.error().text();
  EXPECT_EQ(*items, (std::vector<ExploreItem>{{"玄幻", "/category/xuanhuan/{{page}}"},
                                              {"仙侠", "/category/xianxia/{{page}}"}}));
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/"});

  BookSource s = source();
  s.rule_explore_item.reset();
  s.explore_url =
      R"(  [{"title":"全部","url":"/category/all/{{page}}"},{"title":"完本","url":"/e/{{page}}"}])";
  auto from_json = parser(s).explore_categories();
  ASSERT_TRUE(from_json.has_value()) << from_json.error().text();
  EXPECT_EQ(from_json->size(), 2u);
  EXPECT_EQ((*from_json)[1].title, "完本");
  EXPECT_EQ(site.targets().size(), 1u);  // no request

  s.explore_url = R"([{"title":"缺地址"}])";
  auto bad = parser(s).explore_categories();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "missing field `url`");
  s.explore_url = R"({"title":"x"})";
  EXPECT_FALSE(parser(s).explore_categories().has_value());
  s.explore_url.reset();
  auto none = parser(s).explore_categories();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(BookOperations, ExploreBooksExpandsTheTemplate) {
  auto p = parser(source());
  auto books = p.explore_books("/category/xuanhuan/{{page}}", 2, 20);
  ASSERT_TRUE(books.has_value()) << books.error().text();
  EXPECT_EQ(names(*books), (std::vector<std::string>{"斗破苍穹", "凡人修仙传"}));
  EXPECT_EQ((*books)[1].info.author, "忘语");
  EXPECT_EQ((*books)[1].book_url, "/book/2");
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/category/xuanhuan/2"});

  BookSource s = source();
  s.rule_explore.reset();
  auto none = parser(s).explore_books("/category/xuanhuan/{{page}}", 1, 20);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "explore rule is none");

  // A fixed address is a rule, not a template: two dots make TYPE.NAME.N.
  auto fixed = p.explore_books("http://a.b/c.d", 1, 20);
  ASSERT_FALSE(fixed.has_value());
  EXPECT_EQ(fixed.error().kind(), SourceErrorKind::ParseError);
}

TEST_F(BookOperations, BookInfoThenChapterListFromTheKeptPage) {
  auto p = parser(source());
  auto info = p.book_info("/book/1");
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(info->name, "斗破苍穹");
  EXPECT_EQ(info->author, "天蚕土豆");
  EXPECT_EQ(info->intro, "少年萧炎");
  EXPECT_EQ(info->kind, "玄幻");
  EXPECT_EQ(info->last_chapter, "第三章 大结局");
  EXPECT_EQ(info->toc_url, "list.html");
  EXPECT_EQ(p.analyzer().variables().at("bid"), "1001");

  // list.html is relative without a leading "/": the page kept by book_info is used.
  auto chapters = p.chapter_list(*info);
  ASSERT_TRUE(chapters.has_value()) << chapters.error().text();
  EXPECT_EQ(*chapters, (std::vector<BookChapter>{{"第一章 陨落的天才", "/chapter/1"},
                                                 {"第三章 大结局", "/chapter/3"}}));
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/book/1"});
}

TEST_F(BookOperations, ChapterListFetchesRootedAndAbsoluteTocUrls) {
  auto p = parser(source());
  for (std::string book : {"/book/2", "/book/3"}) {
    auto info = p.book_info(book);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    auto chapters = p.chapter_list(*info);
    ASSERT_TRUE(chapters.has_value()) << chapters.error().text();
    EXPECT_EQ(*chapters, (std::vector<BookChapter>{{"第一章 山村少年", "/chapter/11"},
                                                   {"第二章 七玄门", "/chapter/12"}}));
  }
  EXPECT_EQ(site.targets(),
            (std::vector<std::string>{"/book/2", "/book/2/toc", "/book/3", "/book/3/toc"}));
  auto fresh = parser(source());
  auto none = fresh.chapter_list(BookInfo{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "temp is none");
  auto relative = fresh.chapter_list([] {
    BookInfo b;
    b.toc_url = "list.html";
    return b;
  }());
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().text(), "temp is none");
}

TEST_F(BookOperations, BookInfoKeepsThePageEvenWhenItsRulesFail) {
  BookSource s = source();
  s.rule_book_info.word_count = "$.words";  // a Json segment on HTML
  auto p = parser(s);
  auto info = p.book_info("/book/1");
  ASSERT_FALSE(info.has_value());
  ASSERT_TRUE(p.last_book_page().has_value());
  EXPECT_NE(p.last_book_page()->find("陨落的天才"), std::string::npos);
  auto chapters = p.chapter_list(BookInfo{});
  ASSERT_TRUE(chapters.has_value());
  EXPECT_EQ(chapters->size(), 2u);
}

TEST_F(BookOperations, ChapterContentOnOnePage) {
  auto p = parser(source());
  auto text = p.chapter_content("/chapter/5");
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text, "第5章    正文");             // "  正文  " joined by two spaces, then trimmed
  auto missing = p.chapter_content("/missing");  // a 404 body is content like any other
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, "没有这一章");
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/chapter/5", "/missing"}));
}

TEST_F(BookOperations, PagedChapterReadsFromStartToEnd) {
  BookSource s = source();
  s.rule_content =
      RuleContentMore{"@css:#content@text", "/paged/1_{{index}}", 2, "@css:span.total@text"};
  auto p = parser(s);
  auto text = p.chapter_content("/paged/1");
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text, "页1  页2  页3");
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/paged/1", "/paged/1_2", "/paged/1_3"}));

  site.clear();
  std::get<RuleContentMore>(s.rule_content).start = 4;  // above the last index
  auto only_first = parser(s).chapter_content("/paged/1");
  ASSERT_TRUE(only_first.has_value());
  EXPECT_EQ(*only_first, "页1");
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/paged/1"});

  // The largest index is read once; counting does not wrap around to 0.
  site.clear();
  s.rule_content =
      RuleContentMore{"@css:#content@text", "/paged/1_{{@css:span.total@text}}",
                      18446744073709551615u, "@css:span.total@text##3##18446744073709551615"};
  auto last_index = parser(s).chapter_content("/paged/1");
  ASSERT_TRUE(last_index.has_value()) << last_index.error().text();
  EXPECT_EQ(*last_index, "页1  页3");
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/paged/1", "/paged/1_3"}));

  std::get<RuleContentMore>(s.rule_content).end = "@css:span.none@text";
  auto empty_end = parser(s).chapter_content("/paged/1");
  ASSERT_FALSE(empty_end.has_value());
  EXPECT_EQ(empty_end.error().kind(), SourceErrorKind::ParseError);
  EXPECT_EQ(empty_end.error().text(), "cannot parse integer from empty string");
}

TEST_F(BookOperations, PutBeforeACopyIsSeenByTheCopyOnly) {
  auto p = parser(source());
  ASSERT_TRUE(p.book_info("/book/1").has_value());  // stores bid = 1001
  BookSourceParser copy = p;
  EXPECT_EQ(copy.last_book_page(), p.last_book_page());
  ASSERT_TRUE(p.book_info("/book/2").has_value());  // bid = 1002 in p only
  nlohmann::json vars = {{"index", 1}};
  EXPECT_EQ(*copy.analyzer().evaluate_string("/b/@get:{bid}/{{index}}", "", &vars), "/b/1001/1");
  EXPECT_EQ(*p.analyzer().evaluate_string("/b/@get:{bid}/{{index}}", "", &vars), "/b/1002/1");
  // The copy's kept page is still book 1's.
  auto chapters = copy.chapter_list(BookInfo{});
  ASSERT_TRUE(chapters.has_value());
  EXPECT_EQ(chapters->front().url, "/chapter/1");
}

TEST_F(BookOperations, AStoppedCallerSendsNothing) {
  auto p = parser(source());
  std::stop_source stop;
  stop.request_stop();
  auto books = p.search_books("x", 1, 20, stop.get_token());
  ASSERT_FALSE(books.has_value());
  EXPECT_EQ(books.error().text(), "request cancelled");
  EXPECT_FALSE(p.chapter_content("/chapter/1", stop.get_token()).has_value());
  EXPECT_TRUE(site.targets().empty());
}

TEST_F(BookOperations, CreationFailsOnBadHeaders) {
  BookSource s = source();
  s.header = "[]";
  auto p = BookSourceParser::create(s);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().kind(), SourceErrorKind::Json);
}

}  // namespace
}  // namespace quire::book_source
