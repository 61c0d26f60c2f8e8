/*
 * Drives a chapter text reader, a chapter list and the page that joins them through a test
 * terminal, then checks the drawn screen, the state and what is saved. The first tests mount the
 * reader or the list alone, with a small rig recording callbacks in place of the page. The later
 * ones give the page an opener around a fake novel and wait for the opening, and again for fetched
 * text, since both can finish after the key press. Test and page share the novel, so its counters
 * and position stay readable once the page is gone. Saving is checked by destroying the page, then
 * calling after_page.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "../novel/test_util.h"
#include "cache/history.h"
#include "fake_novel.h"
#include "kit/ui/router.h"
#include "kit/ui/test_driver.h"
#include "page_fixture.h"
#include "pages/reading/chapter_selector.h"
#include "pages/reading/content_reader.h"
#include "pages/reading/read_novel.h"
#include "text/scroll.h"
#include "text/width.h"
#include "theme/theme.h"

namespace quire::pages {
namespace {

namespace fs = std::filesystem;
using kit::ui::Key;
using kit::ui::KeyCode;
using kit::ui::TestDriver;
using testing::FakeNovel;

struct Fixture : testing::PageFixture {
  explicit Fixture(int w = 100, int h = 30) : PageFixture(w, h, "/local-novel") {}
};

// `n` short lines: each wraps to one line at any width above 8.
std::string short_lines(int n, const std::string& tag = "行") {
  std::string s;
  for (int i = 0; i < n; ++i) s += tag + std::to_string(i) + "\n";
  return s;
}

// Chapter i holds the lines "ci-0", "ci-1" and so on, so "c7-12" on the screen names both the
// chapter and the line. These lines do not wrap at the widths used here, which makes the number on
// the top row equal to the scroll offset. The default of 200 lines is longer than the screens in
// these tests, so there is room to scroll.
std::shared_ptr<FakeNovel> fake(int chapters, int lines_each = 200) {
  auto n = std::make_shared<FakeNovel>();
  for (int i = 0; i < chapters; ++i) {
    n->titles.push_back("章" + std::to_string(i));
    n->texts.push_back(short_lines(lines_each, "c" + std::to_string(i) + "-"));
  }
  return n;
}

// The callback keeps its own shared pointer, so the novel lives as long as the callback does,
// while the test changes and reads the same object through its own pointer.
OpenNovel opener(std::shared_ptr<FakeNovel> n) {
  return [n]() -> Result<OpenedNovel> { return load_opened(n); };
}

// A content reader alone, with the page's part played by the test.
struct ReaderRig {
  // The callbacks capture `this`, so a rig has to stay where it was built and must not be copied
  // or moved. They only count the requests: no other chapter is loaded, and the text stays the
  // same after a move to the next or previous one.
  ReaderRig(Fixture& f, std::string text) : reader(f.ctx, &position) {
    auto& p = reader.props();
    p.content = std::make_shared<const std::string>(std::move(text));
    p.focused = true;
    p.previous_chapter = [this] { ++previous; };
    p.next_chapter = [this] { ++next; };
  }
  double line_percent() const { return position.percent(); }
  // Declared before the reader because the reader is given its address: members are built in this
  // order and destroyed in reverse, so the position outlives the reader that points to it.
  ReaderPosition position;
  ContentReader reader;
  int previous = 0;
  int next = 0;
};

TEST(ContentReader, PageDownThenNarrowingKeepsTheLinePercent) {
  // 100 lines of a 60-column word: 200 lines at 30 columns, 300 at 20.
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::string(60, 'a') + "\n";
  // The frame takes two columns, which leaves 30 for text, and 20 of the 23 rows show text. Each
  // 60-letter word fills two rows, giving 200 lines and a largest scroll of 200 - 20 = 180.
  Fixture f(32, 23);
  ReaderRig r(f, text);
  f.driver.mount(r.reader);
  ASSERT_EQ(r.reader.line_count(), 200u);
  EXPECT_TRUE(f.driver.shows("0/180 行"));
  // A page key moves by five lines, not by a screenful, so the stored share becomes 5/180.
  f.driver.press(KeyCode::PageDown);
  EXPECT_TRUE(f.driver.shows("5/180 行")) << f.driver.screen();
  EXPECT_DOUBLE_EQ(r.line_percent(), 5.0 / 180.0);
  f.driver.resize(22, 23);
  ASSERT_EQ(r.reader.line_count(), 300u);
  // The same share of the new range is 5/180 * 280 = 7.78, and the offset is cut down to 7.
  // Storing 7/280 back would make the place drift a little with each resize, so the check below
  // wants the old fraction unchanged.
  EXPECT_TRUE(f.driver.shows("7/280 行")) << f.driver.screen();
  EXPECT_DOUBLE_EQ(r.line_percent(), 5.0 / 180.0);  // a resize changes only the view
  // One wrap for the first drawing and one for the new width; the page key in between added none.
  EXPECT_EQ(r.reader.wraps(), 2u);
}

TEST(ContentReader, KeysInAChapterThatFitsAndInALongOne) {
  // `line_percent` is the share from 0 to 1 left in the position after the keys. `next` and
  // `previous` count how often the reader asked for another chapter, and `counter` is the offset
  // and largest offset drawn in the frame.
  struct Case {
    std::string name;
    int lines;
    std::vector<Key> keys;
    double line_percent;
    int next;
    int previous;
    std::string counter;
  };
  const auto k = [](KeyCode c) { return Key::named(c); };
  const auto ch = [](char32_t c) { return Key::character(c); };
  // Five lines fit on the screen, so the largest offset is 0 and Down asks for the next chapter at
  // once, while Up never asks for the previous one. With 100 lines and 20 visible the range is 80:
  // two page keys and one step up give 5 + 5 - 1 = 9, stored as 9/80. Down leaves a long chapter
  // only when it is already at its end.
  const std::vector<Case> cases = {
      {"fits: Down moves on", 5, {k(KeyCode::Down)}, 0, 1, 0, "0/0 行"},
      {"fits: j moves on", 5, {ch('j')}, 0, 1, 0, "0/0 行"},
      {"fits: Up does nothing", 5, {k(KeyCode::Up)}, 0, 0, 0, "0/0 行"},
      {"fits: pages keep 0", 5, {k(KeyCode::PageDown), k(KeyCode::PageUp)}, 0, 0, 0, "0/0 行"},
      {"long: End stores 1", 100, {k(KeyCode::End)}, 1.0, 0, 0, "80/80 行"},
      {"long: End then Home", 100, {k(KeyCode::End), k(KeyCode::Home)}, 0, 0, 0, "0/80 行"},
      {"long: Down at the end moves on", 100, {k(KeyCode::End), ch('j')}, 1.0, 1, 0, "80/80 行"},
      {"long: k above the top", 100, {ch('k')}, 0, 0, 0, "0/80 行"},
      {"long: h and l",
       100,
       {ch('h'), k(KeyCode::Left), ch('l'), k(KeyCode::Right)},
       0,
       2,
       2,
       "0/80 行"},
      {"long: page down twice, up once",
       100,
       {k(KeyCode::PageDown), k(KeyCode::PageDown), ch('k')},
       9.0 / 80,
       0,
       0,
       "9/80 行"},
      {"long: upper-case letters do nothing", 100, {ch('J'), ch('L'), ch('H')}, 0, 0, 0, "0/80 行"},
  };
  for (const auto& c : cases) {
    // A new fixture and rig for each case, so that offsets and callback counts do not carry over
    // from the one before.
    Fixture f(40, 23);
    ReaderRig r(f, short_lines(c.lines));
    f.driver.mount(r.reader);
    for (const auto& key : c.keys) f.driver.press(key);
    EXPECT_DOUBLE_EQ(r.line_percent(), c.line_percent) << c.name;
    EXPECT_EQ(r.next, c.next) << c.name;
    EXPECT_EQ(r.previous, c.previous) << c.name;
    EXPECT_TRUE(f.driver.shows(c.counter)) << c.name << "\n" << f.driver.screen();
  }
}

// Wrapping depends on the text and the width, not on the offset. The wrap count therefore has to
// stay at 1 through 42 scrolling keys over 500 lines, or scrolling a long chapter would redo the
// whole layout on each key.
TEST(ContentReader, ScrollingNeverWrapsAgainAndUnfocusedTakesNoKeys) {
  Fixture f(60, 20);
  ReaderRig r(f, short_lines(500));
  f.driver.mount(r.reader);
  for (int i = 0; i < 40; ++i) f.driver.press('j');
  f.driver.press(KeyCode::End);
  f.driver.press(KeyCode::PageUp);
  EXPECT_EQ(r.reader.wraps(), 1u);
  EXPECT_EQ(r.reader.scroll(), r.reader.max_scroll() - 5);
  r.reader.props().focused = false;
  f.driver.press(KeyCode::Home);
  // Home would have brought the offset to 0; the unchanged value shows that the key was not taken.
  EXPECT_EQ(r.reader.scroll(), r.reader.max_scroll() - 5);
  // A new text (even an equal one) is wrapped once.
  r.reader.props().content = std::make_shared<const std::string>(short_lines(500));
  // The props were changed directly and not by a key, so the driver has to settle before the wrap
  // count is read.
  f.driver.settle();
  EXPECT_EQ(r.reader.wraps(), 2u);
}

TEST(ContentReader, FrameTitleCounterProgressAndLoading) {
  Fixture f(60, 12);
  ReaderRig r(f, short_lines(3));
  r.reader.props().chapter_title = "第三章 夜";
  r.reader.props().progress_percent = 37.5;
  f.driver.mount(r.reader);
  // With 12 rows, index 0 is the top border with the title, index 1 the first line of text and
  // index 11 the bottom border with the counter, progress and clock. The progress is the value
  // handed in as a prop, printed with two decimals, and is independent of the scroll counter
  // beside it.
  const auto lines = f.driver.lines();
  EXPECT_EQ(lines[0].find("┌第三章 夜"), 0u);
  EXPECT_NE(lines[1].find("行0"), std::string::npos);
  EXPECT_NE(lines[11].find("0/0 行"), std::string::npos);
  EXPECT_NE(lines[11].find("37.50% " + r.reader.clock()), std::string::npos) << lines[11];
  EXPECT_EQ(r.reader.clock().size(), 5u);  // HH:MM
  r.reader.props().loading = true;
  f.driver.settle();
  // Loading hides the text although the content prop is still set.
  EXPECT_TRUE(f.driver.shows(ContentReader::kLoading));
  EXPECT_FALSE(f.driver.shows("行0"));
}

TEST(ContentReader, ControlAndBidiCharactersNeverReachACell) {
  Fixture f(60, 12);
  // The third line is split into two literals because a hex escape takes in all hex digits that
  // follow: written together, "\x9b" and the "2" would be read as one escape. The byte pairs
  // starting with \xc2 are control characters above the ASCII range in UTF-8.
  ReaderRig r(f,
              "a\x1b[31mred\x1b[0m\n"
              "b\x1b]52;c;aGk=\x07\n"
              "c\xc2\x9b"
              "2J\xc2\x85\n"
              "d\u202eevil\u2066x\u2069\u200f\n");
  f.driver.mount(r.reader);
  const std::string screen = f.driver.screen();
  for (const char* bad :
       {"\x1b", "\x07", "\xc2\x9b", "\xc2\x85", "\u202e", "\u2066", "\u2069", "\u200f"})
    EXPECT_EQ(screen.find(bad), std::string::npos) << "raw " << bad;
  // Each such character is replaced by one U+FFFD and the printable rest stays, so the escape
  // sequence shows up as the plain text "[31m". Dropping the characters silently would fail here
  // as well.
  EXPECT_NE(screen.find("a\uFFFD[31mred"), std::string::npos) << screen;
  EXPECT_NE(screen.find("d\uFFFDevil\uFFFDx\uFFFD\uFFFD"), std::string::npos) << screen;
}

// All twelve titles contain 第 and just the last three contain 十; the filter tests count on both.
std::vector<std::string> chinese_chapters() {
  const char* numbers[] = {"一", "二", "三", "四", "五",   "六",
                           "七", "八", "九", "十", "十一", "十二"};
  std::vector<std::string> out;
  for (const char* n : numbers) out.push_back(std::string("第") + n + "章");
  return out;
}

struct SelectorRig {
  SelectorRig(Fixture& f, std::vector<std::string> titles, std::size_t current = 0)
      : selector(f.ctx, to_titles(titles), current,
                 [this](std::size_t i) { chosen.push_back(i); }) {}
  // Each title carries its position in the full list, so a row picked from a filtered list can
  // still be traced back to the right chapter.
  static std::vector<novel::ChapterTitle> to_titles(const std::vector<std::string>& titles) {
    std::vector<novel::ChapterTitle> out;
    for (std::size_t i = 0; i < titles.size(); ++i) out.push_back({titles[i], i});
    return out;
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const auto& t : selector.filtered()) out.push_back(t.title);
    return out;
  }
  ChapterSelector selector;
  std::vector<std::size_t> chosen;
};

TEST(ChapterSelector, FiltersOnSubmit) {
  struct Case {
    std::string typed;
    std::vector<std::string> shown;
    std::string counter;
    std::string message;  // while typing
  };
  // A leading "$" picks by index counted from 0, so "$11" finds the twelfth chapter and "$0" the
  // first; a plus sign is accepted. Other text matches any part of a title. "$-3" and "$" are not
  // valid numbers and bring up a message, while "$12" is a valid number just past the end, so it
  // gives an empty list without one. An empty list counts as "1/0".
  const std::vector<Case> cases = {
      {"$11", {"第十二章"}, "1/1", ""},
      {"$+3", {"第四章"}, "1/1", ""},
      {"$0", {"第一章"}, "1/1", ""},
      {"十", {"第十章", "第十一章", "第十二章"}, "1/3", ""},
      {"$-3", {}, "1/0", "请输入正确的数字"},
      {"$", {}, "1/0", "请输入正确的数字"},
      {"$12", {}, "1/0", ""},
      {"第", chinese_chapters(), "1/12", ""},
  };
  for (const auto& c : cases) {
    Fixture f(50, 24);
    SelectorRig r(f, chinese_chapters());
    f.driver.mount(r.selector);
    f.driver.press('s');
    f.type(c.typed);
    // The list must still be whole here: typing changes just the box, and Enter applies the
    // filter.
    EXPECT_EQ(r.shown().size(), 12u) << c.typed << ": nothing filtered while typing";
    if (!c.message.empty()) {
      EXPECT_TRUE(f.driver.shows(c.message)) << c.typed << "\n" << f.driver.screen();
    }
    f.driver.press(KeyCode::Enter);
    EXPECT_FALSE(r.selector.editing()) << c.typed;
    EXPECT_EQ(r.shown(), c.shown) << c.typed;
    EXPECT_EQ(r.selector.counter(), c.counter) << c.typed;
    EXPECT_TRUE(f.driver.shows(c.counter)) << c.typed;
    if (c.shown.empty()) {
      EXPECT_TRUE(f.driver.shows("无匹配章节")) << c.typed;
    }
  }
}

TEST(ChapterSelector, EscRestoresTheListAndChoosingPassesTheOwnIndex) {
  Fixture f(50, 24);
  SelectorRig r(f, chinese_chapters(), 4);
  f.driver.mount(r.selector);
  // The rig was given index 4, and the counter is drawn from 1, hence 5.
  EXPECT_EQ(r.selector.counter(), "5/12");  // starts on the current chapter
  f.driver.press('s');
  f.type("十");
  f.driver.press(KeyCode::Enter);
  f.driver.press('j');
  f.driver.press(KeyCode::Enter);
  EXPECT_EQ(r.chosen, std::vector<std::size_t>{10});  // 第十一章, the second row
  f.driver.press('s');
  EXPECT_TRUE(f.driver.shows("十"));  // the submitted text stays in the box
  f.driver.press(KeyCode::Esc);
  EXPECT_EQ(r.shown().size(), 12u);
  EXPECT_EQ(r.selector.filter(), "");
  EXPECT_FALSE(f.focus.text_input());
  EXPECT_EQ(r.selector.counter(), "5/12");  // back on the current chapter
  EXPECT_TRUE(f.driver.shows(ChapterSelector::kPlaceholder));
  // One step up from index 4 is index 3, so the second choice proves that Esc moved the highlight
  // itself and not only the counter.
  f.driver.press('k');
  f.driver.press(KeyCode::Enter);
  EXPECT_EQ(r.chosen, (std::vector<std::size_t>{10, 3}));
  // A filter starts on its first row, wherever the highlight was.
  f.driver.press('s');
  f.type("$4");
  f.driver.press(KeyCode::Enter);
  f.driver.press('s');
  f.driver.press(KeyCode::Esc);
  f.driver.press('s');
  f.type("十");
  f.driver.press(KeyCode::Enter);
  EXPECT_EQ(r.selector.counter(), "1/3");
}

TEST(ChapterSelector, EmptyNovelAndInactive) {
  Fixture f(50, 24);
  // With no chapters there is no row to highlight, so Enter must not call the callback with an
  // index.
  SelectorRig r(f, {});
  f.driver.mount(r.selector);
  EXPECT_TRUE(f.driver.shows("暂无章节"));
  EXPECT_TRUE(f.driver.shows("目录"));
  f.driver.press(KeyCode::Enter);
  EXPECT_TRUE(r.chosen.empty());

  SelectorRig r2(f, chinese_chapters());
  // An inactive list ignores the keys for moving, searching and choosing alike, so the counter,
  // the focus state and the list of choices all stay as they were.
  r2.selector.set_active(false);
  f.driver.mount(r2.selector);
  f.driver.press('j');
  f.driver.press('s');
  f.driver.press(KeyCode::Enter);
  EXPECT_EQ(r2.selector.counter(), "1/12");
  EXPECT_FALSE(f.focus.text_input());
  EXPECT_TRUE(r2.chosen.empty());
}

// Call this after the page has been destroyed. The saving tests look at the novel, the shared
// history and the file only after it returns, and a failed save comes out of it as a Panic.
void after_page(Fixture& f) {
  f.after_page();
}

// Waits until the page has taken the opening's result.
void open(Fixture& f, ReadNovelPage& page) {
  // An opening ends with either a novel or an error, so waiting for both lets failed openings use
  // this helper too. The ASSERT leaves only this function when it fails; the calling test goes on.
  f.driver.mount(page);
  ASSERT_TRUE(f.driver.wait_until([&] { return page.novel() || page.error(); }));
}

void wait_content(Fixture& f, ReadNovelPage& page) {
  ASSERT_TRUE(f.driver.wait_until([&] { return !page.content_loading(); }));
}

TEST(ReadNovelPage, OpensAtTheStoredChapterAndLinePercentBesideTheSelector) {
  Fixture f(120, 30);
  auto n = fake(12);
  n->current = 7;
  n->percent = 0.25;
  ReadNovelPage page(f.ctx, opener(n));
  open(f, page);
  EXPECT_TRUE(page.select_mode());
  ASSERT_NE(page.selector(), nullptr);
  EXPECT_EQ(page.selector()->counter(), "8/12");
  EXPECT_EQ(page.chapter_index(), 7u);
  EXPECT_DOUBLE_EQ(page.line_percent(), 0.25);
  const auto& reader = page.reader();
  EXPECT_GT(reader.max_scroll(), 0u);
  // The expected offset is worked out from the reader's own range, so the test does not depend on
  // how many rows the layout leaves for text.
  EXPECT_EQ(reader.scroll(), text::scroll_from_percent(0.25, reader.max_scroll()));
  EXPECT_TRUE(f.driver.shows("┌章7"));
  // The space after the number is needed: without it "c7-4" would also match "c7-45".
  EXPECT_TRUE(f.driver.shows("c7-" + std::to_string(reader.scroll()) + " "));
  EXPECT_TRUE(f.driver.shows("58.33% "));  // 7 / 12
  // The selector is a left column of a third of the width.
  EXPECT_EQ(f.driver.lines()[3].find("┌目录"), 0u) << f.driver.screen();
  // The first "┐" closes the left column. The 3 added to its position takes in the three UTF-8
  // bytes of that character, and the text up to there must be 120 / 3 = 40 columns wide.
  EXPECT_EQ(text::display_width(f.driver.lines()[0].substr(0, f.driver.lines()[0].find("┐") + 3)),
            40);

  f.driver.press(KeyCode::Tab);
  EXPECT_FALSE(page.select_mode());
  EXPECT_EQ(page.selector(), nullptr);
  // The reader is wider without the list, so its range is read again here; the stored share of
  // 0.25 stays the same.
  EXPECT_EQ(page.reader().scroll(), text::scroll_from_percent(0.25, page.reader().max_scroll()));
  EXPECT_EQ(f.driver.lines()[0].find("┌章7"), 0u);
  f.driver.press('j');  // the reader has the keys now
  EXPECT_GT(page.line_percent(), 0.25);
}

TEST(ReadNovelPage, ChoosingKeepsTheLinePercentAndArrowOpensTheNextAtItsTop) {
  Fixture f(120, 30);
  auto n = fake(12);
  n->current = 3;
  n->percent = 0.5;
  ReadNovelPage page(f.ctx, opener(n));
  open(f, page);
  // Seven steps down from chapter 3 put the highlight on chapter 10, which Enter then opens.
  for (int i = 0; i < 7; ++i) f.driver.press('j');
  f.driver.press(KeyCode::Enter);
  EXPECT_FALSE(page.select_mode());
  wait_content(f, page);
  EXPECT_EQ(page.chapter_index(), 10u);
  EXPECT_EQ(n->current, 10u);
  // Choosing from the list keeps the share of 0.5 for the new chapter, whereas the arrow and
  // letter keys below start the neighbouring chapter at 0, going back as well as forward.
  EXPECT_DOUBLE_EQ(page.line_percent(), 0.5);
  EXPECT_EQ(page.reader().scroll(), page.reader().max_scroll() / 2);
  EXPECT_TRUE(f.driver.shows("c10-" + std::to_string(page.reader().scroll()) + " "));

  f.driver.press(KeyCode::Right);
  wait_content(f, page);
  EXPECT_EQ(page.chapter_index(), 11u);
  EXPECT_DOUBLE_EQ(page.line_percent(), 0);
  EXPECT_TRUE(f.driver.shows("c11-0 "));
  f.driver.press('l');  // the last chapter: nothing
  EXPECT_EQ(page.chapter_index(), 11u);
  f.driver.press('h');
  wait_content(f, page);
  EXPECT_EQ(page.chapter_index(), 10u);
  EXPECT_DOUBLE_EQ(page.line_percent(), 0);
  f.driver.press('k');  // up past the top: ignored
  EXPECT_EQ(page.chapter_index(), 10u);
  EXPECT_FALSE(page.error());
  // Back to the selector: a new one, on the current chapter.
  f.driver.press(KeyCode::Tab);
  // Leaving select mode gave up the old list, so the pointer has to be asked for again and not
  // kept from before.
  ASSERT_NE(page.selector(), nullptr);
  EXPECT_EQ(page.selector()->counter(), "11/12");
}

TEST(ReadNovelPage, AFailedFetchKeepsThePreviousContentAndTheDialogStays) {
  Fixture f(120, 30);
  auto n = fake(6);
  n->current = 2;
  // Chapter 3 is the one after the stored chapter 2, so the first move forward meets the failure.
  n->failing = {3};
  ReadNovelPage page(f.ctx, opener(n));
  open(f, page);
  f.driver.press(KeyCode::Tab);
  f.driver.press(KeyCode::PageDown);
  const auto before = page.content();
  f.driver.press('l');
  wait_content(f, page);
  EXPECT_EQ(page.error(), "加载失败:读取失败");
  EXPECT_TRUE(f.driver.shows("加载失败:读取失败"));
  EXPECT_EQ(page.content(), before);
  EXPECT_TRUE(f.driver.shows("c2-5 "));
  // The index moves on even though the fetch failed and the old text is still shown. That is why
  // the next 'l' asks for chapter 4 and not for 3 again.
  EXPECT_EQ(page.chapter_index(), 3u);
  // The keys work under the dialog; a later success leaves it up.
  f.driver.press('l');
  wait_content(f, page);
  EXPECT_EQ(page.chapter_index(), 4u);
  EXPECT_TRUE(f.driver.shows("c4-0 "));
  EXPECT_TRUE(f.driver.shows("加载失败:读取失败"));
  f.driver.press(KeyCode::Esc);
  EXPECT_TRUE(f.driver.shows("加载失败:读取失败"));
  f.driver.press('q');
  EXPECT_TRUE(f.driver.ended());
}

TEST(ReadNovelPage, HelpRowsPerModeAndNoListKeysUnderThem) {
  Fixture f(120, 40);
  auto n = fake(4);
  ReadNovelPage page(f.ctx, opener(n));
  open(f, page);
  f.driver.press('i');
  testing::expect_shortcut_rows(f.driver, {{"切换阅读模式", "Tab"},
                                           {"选择上一章", "↑ / K"},
                                           {"选择下一章", "↓ / J"},
                                           {"确认选择章节", "Enter"},
                                           {"搜索章节", "S"}});
  EXPECT_FALSE(f.driver.shows("跳到结尾"));
  // The panel takes the key: the counter would be "2/4" if the list had moved.
  f.driver.press('j');
  EXPECT_EQ(page.selector()->counter(), "1/4");
  f.driver.press('I');
  EXPECT_FALSE(page.help_shown());
  f.driver.press(KeyCode::Tab);
  f.driver.press('i');
  testing::expect_shortcut_rows(f.driver, {{"切换章节选择模式", "Tab"},
                                           {"打开TTS设置模式", "T"},
                                           {"播放/暂停", "P"},
                                           {"增大音量", "+"},
                                           {"减小音量", "-"},
                                           {"向上滚动", "↑ / K"},
                                           {"向下滚动", "↓ / J"},
                                           {"上一章", "← / H"},
                                           {"下一章", "→ / L"},
                                           {"上一页", "PageUp"},
                                           {"下一页", "PageDown"},
                                           {"跳到开头", "Home"},
                                           {"跳到结尾", "End"}});
  f.driver.press('j');
  // The same check for reading mode: the offset stays at 0 under the panel, and the same key
  // scrolls once the panel is closed.
  EXPECT_DOUBLE_EQ(page.line_percent(), 0);
  f.driver.press('i');
  EXPECT_FALSE(f.driver.shows("跳到结尾"));
  f.driver.press('j');
  EXPECT_GT(page.line_percent(), 0);
}

// Moving on quickly must not leave old fetches running. The opening fetches once without waiting,
// then four key presses start fetches for chapters 1 to 4, which makes five. Each new one stops
// the one before, so three have stopped while the page is open, and the page's end stops the
// fourth.
TEST(ReadNovelPage, AFetchPassedByIsStoppedAndLeavingStopsTheLastOne) {
  Fixture f(80, 24);
  auto n = fake(6);
  *n->hold = true;  // every fetch after the opening's waits for its stop
  {
    ReadNovelPage page(f.ctx, opener(n));
    open(f, page);
    f.driver.press(KeyCode::Tab);  // reading mode
    for (int i = 0; i < 4; ++i) f.driver.press('l');
    // Four fetches asked for: the three passed by stop, the last is still running.
    ASSERT_TRUE(f.driver.wait_until([&] { return n->stopped->load() == 3; }));
    EXPECT_EQ(n->fetches->load(), 5);
    EXPECT_TRUE(page.content_loading());
    EXPECT_EQ(page.chapter_index(), 4u);
  }
  EXPECT_TRUE(f.driver.wait_until([&] { return n->stopped->load() == 4; }))
      << "leaving the page stops the fetch still running";
  f.after_page();
}

TEST(ReadNovelPage, SlowOpeningShowsTheLoadingTextAfter200ms) {
  Fixture f(80, 24);
  auto n = fake(3);
  auto gate = std::make_shared<std::latch>(1);
  // The latch keeps the opening from finishing until the test allows it. Both pointers are
  // captured by value, so they stay valid for as long as the callback exists.
  ReadNovelPage page(f.ctx, [n, gate]() -> Result<OpenedNovel> {
    gate->wait();
    return load_opened(n);
  });
  f.driver.mount(page);
  // 150 ms is below the limit and the 100 ms added later make 250 ms, which is above it. Until
  // then only the reader's own loading text is shown, so a quick opening does not flash the other
  // one.
  f.driver.advance(std::chrono::milliseconds(150));
  EXPECT_FALSE(f.driver.shows(ReadNovelPage::kOpening));
  EXPECT_TRUE(f.driver.shows(ContentReader::kLoading));
  f.driver.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(f.driver.shows(ReadNovelPage::kOpening));
  // This must come before the wait, or the opening would stay blocked and the novel would never
  // arrive.
  gate->count_down();
  ASSERT_TRUE(f.driver.wait_until([&] { return page.novel() != nullptr; }));
  EXPECT_FALSE(f.driver.shows(ReadNovelPage::kOpening));
  EXPECT_TRUE(f.driver.shows("c0-0 "));
}

TEST(ReadNovelPage, FinishingRecordsTheEntryOrNothing) {
  {
    Fixture f;
    auto n = fake(5);
    n->current = 2;
    {
      ReadNovelPage page(f.ctx, opener(n));
      open(f, page);
      f.driver.press(KeyCode::Enter);
      wait_content(f, page);
      // End stores a share of 1.0, which differs from the share the page started with, so the
      // value saved below can only come from this key.
      f.driver.press(KeyCode::End);
    }
    after_page(f);
    EXPECT_EQ(n->saves, 1);
    EXPECT_EQ(n->current, 2u);
    EXPECT_DOUBLE_EQ(n->percent, 1.0);
    ASSERT_EQ(f.history->histories.size(), 1u);  // the shared history has it too
    EXPECT_EQ(f.history->histories[0].first, "/fake.txt");
    const auto& item = std::get<cache::LocalHistoryItem>(f.history->histories[0].second);
    EXPECT_EQ(item.current_chapter, "章2");
    // The history keeps progress through the whole book, 2 / 5 = 40 percent, while the novel keeps
    // the share within the chapter, here 1.0.
    EXPECT_DOUBLE_EQ(item.percent, 40.0);
    const auto file = novel::testing::read_file(f.home.root() / "home" / ".novel" / "history.json");
    EXPECT_NE(file.find("\"current_chapter\": \"章2\""), std::string::npos) << file;
  }
  {
    // No shared history: the position goes into the novel, nothing is written.
    Fixture f;
    f.history.reset();
    auto n = fake(5);
    {
      ReadNovelPage page(f.ctx, opener(n));
      open(f, page);
      f.driver.press('j');
    }
    after_page(f);
    EXPECT_EQ(n->saves, 0);
    EXPECT_EQ(n->current, 0u);  // the page's index was copied in (j only moved the highlight)
    EXPECT_FALSE(fs::exists(f.home.root() / "home" / ".novel" / "history.json"));
  }
  {
    // An opening that failed: the dialog, and nothing saved.
    Fixture f;
    {
      ReadNovelPage page(f.ctx, []() -> Result<OpenedNovel> {
        return fail(AppError::message("Unsupported encoding"));
      });
      open(f, page);
      EXPECT_TRUE(f.driver.shows("加载失败:Unsupported encoding"));
      EXPECT_TRUE(f.driver.shows("错误"));
      // There is neither a list nor a text after a failed opening, so these keys check that the
      // page copes without them.
      f.driver.press(KeyCode::Tab);
      f.driver.press('j');
    }
    after_page(f);
    EXPECT_TRUE(f.history->histories.empty());
    EXPECT_FALSE(fs::exists(f.home.root() / "home" / ".novel" / "history.json"));
  }
}

// Saving has two steps that can fail: turning the novel into a history entry, and writing the
// history file. Either one must end in a Panic whose message tells which step it was.
TEST(ReadNovelPage, FinishingFailuresEndTheProgram) {
  struct Case {
    bool fail_cache;
    std::string message;
  };
  for (const auto& c :
       {Case{true, "to_history_item failed: 磁盘已满"}, Case{false, "save history failed: "}}) {
    Fixture f;
    // A folder where the history file should be: saving it fails.
    if (!c.fail_cache)
      fs::create_directories(f.home.root() / "home" / ".novel" / "history.json" / "x");
    auto n = fake(3);
    n->fail_save = c.fail_cache;
    {
      ReadNovelPage page(f.ctx, opener(n));
      open(f, page);
    }
    try {
      after_page(f);
      ADD_FAILURE() << "no panic for " << c.message;
    } catch (const Panic& p) {
      // `rfind` with position 0 tests for a prefix. The second message goes on with details that
      // the test leaves open.
      EXPECT_EQ(p.message().rfind(c.message, 0), 0u) << p.message();
      EXPECT_TRUE(p.fixed());
    }
    // If building the entry fails, the shared history stays empty. If only the file fails, the
    // entry has already been added in memory.
    EXPECT_EQ(f.history->histories.empty(), c.fail_cache) << c.message;
  }
}

}  // namespace
}  // namespace quire::pages
