// The book-source manager and the browsing page, through the driver against a site on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include "../book_source/fixture_site.h"
#include "book_source/book_source_cache.h"
#include "page_fixture.h"
#include "pages/book_source/book_source.h"
#include "pages/routes.h"
#include "pages/select_books/select_books.h"

namespace quire::pages {
namespace {

namespace bs = book_source;
using bs::testing::FixtureSite;
using bs::testing::read_fixture;
using kit::ui::Key;
using kit::ui::KeyCode;
using testing::PageFixture;

// Key presses drive the book-source manager and the book browser, and the checks read the screen
// text, the page's state and the router. The manager tests fill the in-memory source list and look
// at what deleting or importing leaves in it. The browsing tests hand a source to the page through
// the router's state and compare the requests a local site recorded. Loads and fetches finish in
// the background, so a test waits for the page to report idle before it reads a result. Sources
// made without a URL share one default address, which matters wherever sources are matched by URL.
bs::BookSource named(const std::string& name, const std::string& url = "http://s.invalid") {
  bs::BookSource s;
  s.book_source_name = name;
  s.book_source_url = url;
  s.search_url = "{{key}}";
  return s;
}

// Seeds the list before a page exists; a test builds its page from `ctx` afterwards. `names()`
// reads the same list the page edits, so its order is the stored order.
struct ManagerFixture : PageFixture {
  explicit ManagerFixture(std::vector<bs::BookSource> sources)
      : PageFixture(80, 30, routes::kBookSource) {
    // The optional starts out empty, so it must be engaged before the next line reaches through
    // it.
    book_sources.emplace();
    book_sources->book_sources = std::move(sources);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& s : book_sources->book_sources) out.push_back(s.book_source_name);
    return out;
  }
};

// After a deletion the highlight moves one row up, except that the first row stays at 0. For
// "jjdy" it goes 0, 1, 2; C is removed and it ends on 1. For "jdy" it goes from 1 to 0, though C
// has moved into row 1.
TEST(BookSourcePage, SelectModeDeleteKeys) {
  struct Case {
    std::string keys;  // d, y, n, j, k; E for Enter
    std::vector<std::string> left;
    std::optional<std::size_t> cursor;
  };
  const std::vector<Case> cases = {
      {"dn", {"A", "B", "C"}, 0}, {"dE", {"A", "B", "C"}, 0},  // the focus starts on 取消
      {"dd", {"A", "B", "C"}, 0},                              // d again closes it
      {"dy", {"B", "C"}, 0},  // the first: the highlight stays on the new first
      {"jdy", {"A", "C"}, 0},     {"jjdy", {"A", "B"}, 1},
      {"kdy", {"A", "B"}, 1},  // wraps to the last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    ManagerFixture f({named("A"), named("B"), named("C")});
    // Declared after the fixture so that it is destroyed first, while the state behind `ctx` still
    // exists.
    BookSourcePage page(f.ctx);
    f.driver.mount(page);
    EXPECT_TRUE(f.driver.shows("选择书源 (回车确认)"));
    for (char k : c.keys) {
      if (k == 'E') {
        f.driver.press(KeyCode::Enter);
      } else {
        f.driver.press(static_cast<char32_t>(k));
      }
    }
    EXPECT_FALSE(page.confirm_open());
    EXPECT_EQ(f.names(), c.left);
    EXPECT_EQ(page.cursor().selected, c.cursor);
  }
}

TEST(BookSourcePage, DeletingTheOnlySourceShowsTheEmptyTextAndEnterOpensTheHighlighted) {
  ManagerFixture f({named("A", "http://a.invalid"), named("B", "http://b.invalid")});
  BookSourcePage page(f.ctx);
  f.driver.mount(page);
  EXPECT_TRUE(f.driver.shows("网址:http://a.invalid"));
  EXPECT_TRUE(f.driver.shows("最后更新:1970-01-01 00:00:00"));
  f.driver.press('j');
  f.driver.press(KeyCode::Enter);
  // Navigating changes only the router. The test mounted the manager itself, so it stays mounted
  // and takes the deletions that follow.
  EXPECT_EQ(f.router.path(), routes::kSelectBooks);
  ASSERT_NE(f.router.state<bs::BookSource>(), nullptr);
  EXPECT_EQ(f.router.state<bs::BookSource>()->book_source_name, "B");
  // The highlight is on B, so the first pair deletes B and moves up to A, and the second pair
  // deletes A.
  for (const char* k : {"d", "y", "d", "y"}) f.driver.press(static_cast<char32_t>(k[0]));
  EXPECT_TRUE(f.book_sources->book_sources.empty());
  EXPECT_TRUE(f.driver.shows("暂无书源，请先导入书源")) << f.driver.screen();
  // With nothing left to delete, d must not open the confirmation.
  f.driver.press('d');
  EXPECT_FALSE(page.confirm_open());
}

TEST(BookSourcePage, ModesHelpRowsAndTheAddressInput) {
  ManagerFixture f({});
  BookSourcePage page(f.ctx);
  f.driver.mount(page);
  f.driver.press('i');
  EXPECT_TRUE(f.driver.shows("切换导入书源模式")) << f.driver.screen();
  EXPECT_TRUE(f.driver.shows("J / K / ↑ / ↓"));
  f.driver.press(KeyCode::Tab);  // nothing but i under the panel
  EXPECT_EQ(page.mode(), BookSourcePage::Mode::Select);
  f.driver.press('i');
  f.driver.press(KeyCode::Tab);
  EXPECT_EQ(page.mode(), BookSourcePage::Mode::Import);
  EXPECT_TRUE(f.driver.shows(BookSourcePage::kPlaceholder));
  f.driver.press('i');
  EXPECT_TRUE(f.driver.shows("切换仅选择模式"));
  EXPECT_TRUE(f.driver.shows("空格"));
  f.driver.press('i');
  f.driver.press('S');  // only the lower-case s starts typing
  EXPECT_FALSE(f.focus.text_input());
  f.driver.press('s');
  EXPECT_TRUE(f.focus.text_input());
  f.type("ftp");
  f.driver.press(KeyCode::Tab);  // goes to the input, as does i
  f.driver.press('i');
  EXPECT_EQ(page.mode(), BookSourcePage::Mode::Import);
  EXPECT_TRUE(f.driver.shows("请输入正确的书源地址")) << f.driver.screen();
  f.driver.press(KeyCode::Enter);  // refused: no load, still typing
  EXPECT_TRUE(f.focus.text_input());
  EXPECT_FALSE(page.loading());
}

// The document holds three entries, of which the one with only a name is dropped. Importing 甲
// removes the stored source with the same URL and appends the new one, so 甲, 乙 becomes 乙, 甲. Doing
// it again gives the same order.
TEST(BookSourcePage, ImportFromAFileReplacesAndMovesToTheEndKeepingTheChecks) {
  ManagerFixture f({named("甲", "http://x.invalid"), named("乙")});
  const std::string path = (f.home.root() / "doc.json").string();
  {
    bs::OrderedJson doc = bs::OrderedJson::array();
    doc.push_back(bs::book_source_to_json(named("甲", "http://x.invalid")));
    doc.push_back(bs::OrderedJson{{"bookSourceName", "坏"}});
    doc.push_back(bs::book_source_to_json(named("丙")));
    // The temporary stream closes at the end of this statement, so the whole document is on disk
    // before the page loads it.
    std::ofstream(path) << doc.dump();
  }
  BookSourcePage page(f.ctx);
  f.driver.mount(page);
  f.driver.press(KeyCode::Tab);
  f.driver.press('s');
  f.type(path);
  EXPECT_FALSE(f.driver.shows("请输入正确的书源地址"));
  f.driver.press(KeyCode::Enter);
  ASSERT_TRUE(f.driver.wait_until([&] { return !page.loading(); }));
  EXPECT_TRUE(f.driver.shows("选择要导入的书源 (空格选择, 回车确认)"));
  EXPECT_FALSE(f.driver.shows("坏"));
  // The import list starts without a highlight: this first j lands on 甲, which the space then
  // checks, and 丙 keeps the empty box.
  f.driver.press('j');
  f.driver.press(' ');
  f.driver.press(KeyCode::Enter);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"乙", "甲"}));
  f.driver.press(KeyCode::Enter);  // still checked: the same again
  EXPECT_EQ(f.names(), (std::vector<std::string>{"乙", "甲"}));
  EXPECT_TRUE(f.driver.shows("✔")) << f.driver.screen();
  EXPECT_TRUE(f.driver.shows("☐"));
  // A file that is no JSON: the error in place of the list.
  std::ofstream(path) << "<html>";
  // The input still holds the path, so Enter alone loads the rewritten file.
  f.driver.press('s');
  f.driver.press(KeyCode::Enter);
  ASSERT_TRUE(f.driver.wait_until([&] { return !page.loading(); }));
  EXPECT_TRUE(f.driver.shows("解析失败:")) << f.driver.screen();
}

struct BrowseFixture : PageFixture {
  BrowseFixture() : PageFixture(80, 30, routes::kBookSource) {
    std::string text = read_fixture("site_source.json");
    // The site's address is known only once it runs, so it is put in place of the first "BASE"
    // before the text is parsed.
    text.replace(text.find("BASE"), 4, site.base());
    source = bs::parse_book_source_document(text)->front();
    router.navigate(routes::kSelectBooks, source);
  }
  // The requests of category and search pages since the last call.
  std::vector<std::string> fetched() {
    std::vector<std::string> out;
    for (const auto& t : site.targets())
      if (t.starts_with("/category") || t.starts_with("/search")) out.push_back(t);
    site.clear();
    return out;
  }
  // A failed ASSERT returns from this helper only; the calling test goes on with its next line. It
  // returns at once when no fetch is running.
  void settle(SelectBooksPage& page) {
    ASSERT_TRUE(driver.wait_until([&] { return !page.fetching(); }));
  }
  FixtureSite site;
  bs::BookSource source;
};

TEST(SelectBooksPage, CategoriesPagesAndSearch) {
  BrowseFixture f;
  SelectBooksPage page(f.ctx);
  f.driver.mount(page);
  EXPECT_TRUE(f.driver.shows("暂无书籍，请切换频道，或者搜索"));
  EXPECT_TRUE(f.driver.shows("暂无书籍"));
  f.driver.press(KeyCode::Tab);
  ASSERT_TRUE(f.driver.wait_until([&] { return f.driver.shows("仙侠"); })) << f.driver.screen();
  EXPECT_TRUE(f.driver.shows("选择分类"));
  EXPECT_FALSE(f.driver.shows("没有标题"));  // its title rule failed: left out
  f.driver.press('j');
  f.driver.press(KeyCode::Enter);
  EXPECT_FALSE(page.popup_open());
  f.settle(page);
  EXPECT_EQ(f.fetched(), std::vector<std::string>{"/category/xianxia/1"});
  EXPECT_TRUE(f.driver.shows("选择书籍 (仙侠)"));
  EXPECT_TRUE(f.driver.shows("名称：斗破苍穹"));
  EXPECT_TRUE(f.driver.shows("作者：天蚕土豆"));
  EXPECT_TRUE(f.driver.shows("第 1 页, 1/2"));
  f.driver.press('j');
  f.driver.press('j');
  EXPECT_TRUE(f.driver.shows("第 1 页, 2/2"));

  // The rows build on one another: the page number runs 1, 2, 3, 2, 1 and then stays at 1. An
  // empty `fetched` means the key must send no request.
  struct Step {
    Key key;
    std::vector<std::string> fetched;
    std::uint64_t page;
  };
  const std::vector<Step> steps = {
      {Key::character('l'), {"/category/xianxia/2"}, 2},
      {Key::named(KeyCode::Right), {"/category/xianxia/3"}, 3},
      {Key::character('h'), {"/category/xianxia/2"}, 2},
      {Key::named(KeyCode::Left), {"/category/xianxia/1"}, 1},
      {Key::character('h'), {}, 1},  // page 1 stays
      {Key::character('L'), {}, 1},  // only the lower-case letters
  };
  for (const auto& s : steps) {
    f.driver.press(s.key);
    f.settle(page);
    EXPECT_EQ(f.fetched(), s.fetched);
    EXPECT_EQ(page.page(), s.page);
  }

  // A keyword: search from page 1; a category chosen meanwhile keeps the search.
  f.driver.press('l');
  f.settle(page);
  // Drops the request for page 2, so that the next check sees the search alone. Being on page 2 is
  // what makes the return to page 1 visible.
  f.fetched();
  f.driver.press('s');
  f.type("斗破");
  EXPECT_EQ(page.page(), 2u);  // nothing happens while typing
  f.driver.press(KeyCode::Enter);
  f.settle(page);
  EXPECT_EQ(page.page(), 1u);
  EXPECT_EQ(f.fetched(), (std::vector<std::string>{"/search?n=20&p=1&q=斗破"}));
  EXPECT_TRUE(f.driver.shows("选择书籍 (仙侠)"));
  f.driver.press(KeyCode::Tab);
  f.driver.press('k');
  f.driver.press(KeyCode::Enter);  // 玄幻
  f.settle(page);
  EXPECT_EQ(f.fetched(), (std::vector<std::string>{"/search?n=20&p=1&q=斗破"}));
  // Submitting an empty keyword shows the category's books.
  f.driver.press('s');
  // The input still holds 斗破; this modified u empties it, so the Enter below submits an empty
  // keyword.
  f.driver.press(kit::ui::Key::character('u', {false, true, false, false}));
  f.driver.press(KeyCode::Enter);
  f.settle(page);
  // The category picked during the search takes effect only now, from its first page.
  EXPECT_EQ(f.fetched(), std::vector<std::string>{"/category/xuanhuan/1"});
  EXPECT_TRUE(f.driver.shows("选择书籍 (玄幻)"));

  // Enter on a result: the detail page with the result and a copy of the parser.
  f.driver.press('j');
  f.driver.press(KeyCode::Enter);
  EXPECT_EQ(f.router.path(), routes::kBookDetail);
  // Points into the router's state, so it must not be used once the router is replaced below.
  const auto* browsed = f.router.state<routes::BrowsedBook>();
  ASSERT_NE(browsed, nullptr);
  EXPECT_EQ(browsed->book.book_url, f.site.base() + "/book/1");  // resolved against the page
  ASSERT_NE(browsed->parser, nullptr);
  EXPECT_EQ(browsed->parser->source().book_source_name, f.source.book_source_name);
  // The copy keeps its connection open; the site would wait for it when it stops.
  f.router = kit::ui::Router(routes::kHome);
}

TEST(SelectBooksPage, ALaterFetchReplacesOneStillRunning) {
  BrowseFixture f;
  // Both queries reach the same handler, and only "slow" sleeps. The book name in the answer tells
  // which request the screen shows.
  f.site.server().Get("/quick", [](const httplib::Request& req, httplib::Response& res) {
    const bool slow = req.get_param_value("q") == "slow";
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    res.set_content(std::string("<div class=\"book\"><a href=\"/b\">") + (slow ? "慢书" : "快书") +
                        "</a></div>",
                    "text/html");
  });
  bs::BookSource source = f.source;
  source.search_url = "/quick?q={{key}}";
  // The handler's small page has its own markup, so the fixture's search rules are replaced with
  // ones that match it: the link gives the address and its text the name.
  source.rule_search = {"@css:div.book", "@css:a@href", {}};
  source.rule_search.info.name = "@css:a@text";
  // Replaces the source the fixture navigated with; it has to happen before the page is built.
  f.router.navigate(routes::kSelectBooks, source);
  SelectBooksPage page(f.ctx);
  f.driver.mount(page);
  f.driver.press('s');
  f.type("slow");
  f.driver.press(KeyCode::Enter);
  EXPECT_TRUE(f.driver.shows("搜索中...")) << f.driver.screen();
  f.driver.press('s');
  // Reopening the input keeps the old keyword, so four presses remove the four letters of "slow".
  for (int i = 0; i < 4; ++i) f.driver.press(KeyCode::Backspace);
  f.type("fast");
  f.driver.press(KeyCode::Enter);
  f.settle(page);
  EXPECT_TRUE(f.driver.shows("名称：快书")) << f.driver.screen();
  // The slow answer would have come by now; the latest request's result stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // Lets the driver handle whatever arrived during the sleep; without this a late result could go
  // unprocessed and the checks below would prove nothing.
  f.driver.settle();
  EXPECT_TRUE(f.driver.shows("名称：快书")) << f.driver.screen();
  EXPECT_FALSE(f.driver.shows("慢书"));
}

}  // namespace
}  // namespace quire::pages
