// Addresses as sources write them: options after the address, page lists, the key's
// encoding in a charset, object literals for options, resolution against the page.
#include "book_source/url.h"

#include <gtest/gtest.h>

#include "book_source/analyzer_manager.h"
#include "book_source/book.h"
#include "fixture_site.h"

namespace quire::book_source {
namespace {

TEST(Urls, PageListsPickByPage) {
  struct Case {
    std::string address;
    std::uint64_t page;
    std::string chosen;
  };
  const std::vector<Case> cases = {
      {"/top/all<,_{{page}}>.html", 1, "/top/all.html"},
      {"/top/all<,_{{page}}>.html", 2, "/top/all_{{page}}.html"},
      {"/top/all<,_{{page}}>.html", 5, "/top/all_{{page}}.html"},
      {"/list?offset=<0,20,40>", 1, "/list?offset=0"},
      {"/list?offset=<0,20,40>", 2, "/list?offset=20"},
      {"/list?offset=<0,20,40>", 5, "/list?offset=40"},
      // Inside {{…}} a "<" is script text; a lone "<" is text.
      {"/s?p={{page<2?1:page}}", 1, "/s?p={{page<2?1:page}}"},
      {"/a<b", 1, "/a<b"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_page_list(c.address, c.page), c.chosen) << c.address;
}

TEST(Urls, OptionsAfterTheAddress) {
  auto a = split_url_text(
      "/search.php,{\"method\":\"POST\",\"charset\":\"gbk\",\"body\":\"searchkey={{key}}&t=1\"}");
  EXPECT_EQ(a.address, "/search.php");
  EXPECT_EQ(a.options.method, "POST");
  EXPECT_EQ(a.options.charset, "gbk");
  EXPECT_EQ(a.options.body, "searchkey={{key}}&t=1");
  // An object literal with a body object and headers.
  auto b = split_url_text(
      "/api/find,{'method':'POST',body:{\"kw\":\"{{key}}\"},headers:{'Content-Type':"
      "'application/json'},}");
  EXPECT_EQ(b.address, "/api/find");
  EXPECT_EQ(b.options.body, "{\"kw\":\"{{key}}\"}");
  EXPECT_TRUE(b.options.json_body);
  ASSERT_EQ(b.options.headers.size(), 1u);
  EXPECT_EQ(b.options.headers[0].second, "application/json");
  // A comma without "{" is the address's; webView as the tutorial appends it.
  auto c = split_url_text("/s?a=1,2 , {\"webView\":true}");
  EXPECT_EQ(c.address, "/s?a=1,2");
  EXPECT_TRUE(c.options.web_view);
  // Options that do not read are left out; the address stays.
  auto d = split_url_text("/x,{method:POST");
  EXPECT_EQ(d.address, "/x");
  EXPECT_EQ(d.options.method, "GET");
  // A rule appends options to the link with a regex.
  AnalyzerManager m;
  auto links = m.list("tag.a", Content("<a href=\"1.html\">x</a>"));
  ASSERT_TRUE(links && links->size() == 1);
  EXPECT_EQ(*m.string("href##$##,{\"webView\":true}", links->front()), "1.html,{\"webView\":true}");
}

TEST(Urls, KeysEncodedInTheirCharset) {
  EXPECT_EQ(encode_address("https://www.example.com/s?q=仙侠", ""),
            "https://www.example.com/s?q=%E4%BB%99%E4%BE%A0");
  EXPECT_EQ(encode_address("https://www.example.com/s?q=仙侠", "gbk"),
            "https://www.example.com/s?q=%CF%C9%CF%C0");
  EXPECT_EQ(encode_query("searchkey=书&t=1", "gbk", true), "searchkey=%CA%E9&t=1");
  // Escapes already there stay; a space is %20 in a query and + in a form.
  EXPECT_EQ(encode_query("a=%E4%B9%A6 b", "", false), "a=%E4%B9%A6%20b");
  EXPECT_EQ(encode_query("a=x y", "", true), "a=x+y");
}

TEST(Urls, LenientJson) {
  auto v = parse_lenient_json("{'a':1, b:'x', /* note */ c:[1,2,],}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"a":1,"b":"x","c":[1,2]})");
  EXPECT_FALSE(parse_lenient_json("{a:}"));
  EXPECT_FALSE(parse_lenient_json(std::string(600, '[') + std::string(600, ']')));
}

TEST(Urls, AJsonBodyIsSentAsJson) {
  testing::FixtureSite site;
  std::string body;
  site.server().Post("/api/find", [&](const httplib::Request& req, httplib::Response& res) {
    body = req.body + " " + req.get_header_value("Content-Type");
    res.set_content("[]", "application/json");
  });
  BookSource s;
  s.book_source_name = "x";
  s.book_source_url = site.base();
  s.search_url =
      "/api/find,{'method':'POST',body:{\"kw\":\"{{key}}\"},headers:{'Content-Type':"
      "'application/json'}}";
  s.rule_search.book_list = "$[*]";
  auto p = BookSourceParser::create(s);
  ASSERT_TRUE(p.has_value());
  auto books = p->search_books("abc", 1, 20);
  ASSERT_TRUE(books.has_value()) << books.error().text();
  EXPECT_EQ(body, "{\"kw\":\"abc\"} application/json");
}

}  // namespace
}  // namespace quire::book_source
