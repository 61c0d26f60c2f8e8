/*
 * Exercises the small overlay components on a simulated screen of a chosen size. A test builds a
 * Fixture, constructs the component from its context, mounts it on the driver, then presses keys
 * or advances the clock and reads back text rows, single cells or callback results. Several key
 * tests call on_key directly instead, because its return value tells whether the component used
 * the key. Expected positions follow from the screen size handed to the Fixture, so changing a
 * size means working out the rows and columns again.
 */
#include <gtest/gtest.h>

#include "components/confirm_modal.h"
#include "components/loading.h"
#include "components/message_modal.h"
#include "components/shortcut_info.h"
#include "components/theme_style.h"
#include "kit/ui/test_driver.h"
#include "theme/theme.h"

namespace quire::components {
namespace {

using namespace std::chrono_literals;
using kit::draw::Color;
using kit::draw::Modifier;
using kit::draw::Named;
using kit::ui::Key;
using kit::ui::KeyCode;
using kit::ui::TestDriver;

// Members are initialised in the order they are declared, and ctx is built from the driver's loop,
// theme and focus, so it has to stay last.
struct Fixture {
  explicit Fixture(int w = 40, int h = 12) : driver(w, h) {}
  TestDriver driver;
  theme::ThemeConfig theme = theme::ThemeConfig::default_theme();
  kit::ui::Focus focus;
  Context ctx{driver.loop(), theme, focus};
};

TEST(Loading, SpinsThroughFourFramesEvery150Milliseconds) {
  Fixture f;
  Loading loading(f.ctx, "加载中...");
  f.driver.mount(loading);
  std::vector<std::string> seen;
  // Five rounds for four frames, so that the return to the first one is seen as well.
  for (int i = 0; i < 5; ++i) {
    seen.emplace_back(loading.spinner());
    EXPECT_TRUE(f.driver.shows(std::string(loading.spinner()) + " 加载中...")) << f.driver.screen();
    // The step is split into 149 ms and 1 ms to pin the change to exactly 150 ms: the frame must
    // still be the recorded one just before, and the next round records the new one.
    f.driver.advance(149ms);
    EXPECT_EQ(loading.spinner(), seen.back());
    f.driver.advance(1ms);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"|", "/", "-", "\\", "|"}));
}

TEST(Loading, ABoxHalfAsWideAndFiveRowsHighInTheLoadingStyles) {
  // On 40 by 11 the box is 20 columns by 5 rows, starting at column (40 - 20) / 2 = 10 and row (11
  // - 5) / 2 = 3.
  Fixture f(40, 11);
  Loading loading(f.ctx, "tip");
  f.driver.mount(loading);
  const auto rows = f.driver.lines();
  EXPECT_EQ(rows[3], "          ┌──────────────────┐          ");
  EXPECT_EQ(rows[5], "          │      | tip       │          ");
  EXPECT_EQ(rows[7], "          └──────────────────┘          ");
  EXPECT_EQ(rows[2], std::string(40, ' '));
  const auto& border = f.driver.buffer().at(10, 3);
  EXPECT_EQ(border.fg, Color(Named::LightBlue));
  EXPECT_TRUE(border.modifier.contains(Modifier::DIM));
  // "| tip" is 5 columns in an inner width of 18, so it starts (18 - 5) / 2 = 6 columns after the
  // border, at 11 + 6 = 17.
  const auto& text = f.driver.buffer().at(17, 5);
  EXPECT_EQ(text.symbol(), "|");
  EXPECT_EQ(text.fg, Color(Named::LightBlue));
  EXPECT_FALSE(text.modifier.contains(Modifier::DIM));
}

TEST(MessageModal, KeysOfWarningsAndErrors) {
  struct Case {
    bool is_error;
    Key key;
    bool closed, exited;
  };
  // The modifier flags stand for Shift, Ctrl, Alt and Meta in that order. No case sets both closed
  // and exited: a warning closes through the callback, an error ends the loop.
  const std::vector<Case> cases = {
      {false, Key::named(KeyCode::Esc), true, false},
      {false, Key::character('q'), false, false},      // q does nothing in a warning
      {true, Key::named(KeyCode::Esc), false, false},  // Esc does nothing in an error
      {true, Key::character('q'), false, true},
      {true, Key::character('Q'), false, false},
      {true, Key::named(KeyCode::Enter), false, false},
      // q with a modifier is another key.
      {true, Key::character('q', {false, true, false, false}), false, false},
      {true, Key::character('q', {false, false, true, false}), false, false},
      {true, Key::character('q', {false, false, false, true}), false, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    bool closed = false;
    MessageModal m(f.ctx, "出了点问题", c.is_error, [&] { closed = true; });
    f.driver.mount(m);
    // Only the keys the dialog acts on are used; the page under it gets the others.
    EXPECT_EQ(m.on_key(c.key), c.closed || c.exited) << c.key.text();
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(f.driver.ended(), c.exited);
  }
}

TEST(MessageModal, TitleHintAndSizeOverThePage) {
  // Half of 40 by 12 is 20 by 6, centred from column 10 and row 3, so the bottom border with the
  // key hint is row 3 + 6 - 1 = 8.
  Fixture f(40, 12);
  MessageModal m(f.ctx, "文件损坏", true);
  f.driver.mount(m);
  const auto rows = f.driver.lines();
  EXPECT_EQ(rows[3], "          ┌错误──────────────┐          ");
  EXPECT_EQ(rows[4], "          │文件损坏          │          ");
  EXPECT_EQ(rows[8], "          └───────────按q退出┘          ");
  EXPECT_EQ(f.driver.buffer().at(10, 3).fg, Color(Named::LightRed));
  MessageModal w(f.ctx, "注意", false);
  // The warning is mounted on the same driver, so the rows and colours read below are its own and
  // no longer those of the error.
  f.driver.mount(w);
  EXPECT_NE(f.driver.lines()[3].find("┌警告"), std::string::npos);
  EXPECT_NE(f.driver.lines()[8].find("按ESC键继续┘"), std::string::npos);
  EXPECT_EQ(f.driver.buffer().at(10, 3).fg, Color(Named::LightYellow));
}

TEST(ConfirmModal, FocusStartsOnCancelAndTheKeysChoose) {
  struct Case {
    std::vector<Key> keys;
    int confirmed, cancelled;
  };
  const Key left = Key::named(KeyCode::Left), right = Key::named(KeyCode::Right),
            enter = Key::named(KeyCode::Enter);
  // With the focus first on cancel, Left then Enter confirms. Two presses of Right end on cancel
  // whether the focus wraps or stops at the edge, so that case does not tell the two apart.
  const std::vector<Case> cases = {
      {{enter}, 0, 1},
      {{left, enter}, 1, 0},
      {{right, right, enter}, 0, 1},
      {{Key::character('y')}, 1, 0},
      {{Key::character('Y')}, 1, 0},
      {{Key::character('n')}, 0, 1},
      {{Key::character('N')}, 0, 1},
      {{Key::named(KeyCode::Esc)}, 0, 1},
      {{Key::character('x')}, 0, 0},
      {{Key::character('y', {false, false, true, false})}, 0, 0},
      {{Key::character('Y', {true, false, false, false})}, 1, 0},  // Shift is no modifier here
      {{Key::character('n', {false, true, false, false})}, 0, 0},
      {{Key::character('N', {false, false, false, true})}, 0, 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    int confirmed = 0, cancelled = 0;
    ConfirmModal m(f.ctx, "删除", "确定删除吗?", [&] { ++confirmed; }, [&] { ++cancelled; });
    // Keys are refused until the dialog is open, as the last lines of this test show. Nothing is
    // mounted, since handling keys needs no drawing.
    m.set_open(true);
    // Arrows, Enter and Esc count as used even when they do not decide anything yet, such as Left
    // before Enter. A character is used only in the cases where it leads to a callback; the other
    // cases hold one character that must be passed on.
    for (const auto& k : c.keys)
      EXPECT_EQ(m.on_key(k), c.confirmed + c.cancelled > 0 || k.code != KeyCode::Char) << k.text();
    EXPECT_EQ(confirmed, c.confirmed);
    EXPECT_EQ(cancelled, c.cancelled);
  }
  Fixture f;
  int confirmed = 0;
  ConfirmModal closed(f.ctx, "c", "t", [&] { ++confirmed; }, [] {});
  EXPECT_FALSE(closed.on_key(Key::character('y')));  // closed: no keys
  EXPECT_EQ(confirmed, 0);
}

TEST(ConfirmModal, DrawsCaptionTextAndTheFocusedButton) {
  Fixture f(40, 14);
  ConfirmModal m(f.ctx, "删除", "确定删除吗?", [] {}, [] {});
  f.driver.mount(m);
  EXPECT_FALSE(f.driver.shows("删除"));  // not open
  m.set_open(true);
  // Opening changes state after the first drawing, so the screen has to settle before its rows are
  // read.
  f.driver.settle();
  const auto rows = f.driver.lines();
  EXPECT_NE(rows[2].find("┌删除"), std::string::npos);
  EXPECT_TRUE(f.driver.shows("确定删除吗?"));
  EXPECT_TRUE(f.driver.shows(" 确认      取消 "));
  // The focused button ("取消") is reversed, the other is not.
  const auto& buf = f.driver.buffer();
  const int y = 10;
  int x_confirm = -1, x_cancel = -1;
  // Columns are found by cell, since a byte offset in a row of wide characters is not a column.
  // The search stays on the button row because the question above also contains "确".
  for (int x = 0; x < 40; ++x) {
    if (buf.at(x, y).symbol() == "确") x_confirm = x;
    if (buf.at(x, y).symbol() == "取") x_cancel = x;
  }
  // Stops the test before a column of -1 could be used as an index below.
  ASSERT_GE(x_confirm, 0);
  ASSERT_GE(x_cancel, 0);
  EXPECT_TRUE(buf.at(x_cancel, y).modifier.contains(Modifier::REVERSED));
  EXPECT_FALSE(buf.at(x_confirm, y).modifier.contains(Modifier::REVERSED));
}

TEST(ShortcutInfo, ThePageRowsAboveTheGlobalRows) {
  // The page table needs one row, a header and two edges, 4 in all, and the global table 4 + 1 + 2
  // = 7. Half of 24 would give them 6 each, so the box grows to 11 rows and starts at (24 - 11) /
  // 2 = 6.
  Fixture f(60, 24);
  ShortcutInfo info(f.ctx, {{"选择下一个", "J / ▼"}});
  f.driver.mount(info);
  const std::string s = f.driver.screen();
  for (const char* text : {"当前页", "全局", "描述", "快捷键", "选择下一个", "J / ▼", "退出程序",
                           "Q / Ctrl + C", "后退", "前进", "显示/隐藏快捷键信息"}) {
    EXPECT_NE(s.find(text), std::string::npos) << text;
  }
  // The screen text runs from the top row down, so a smaller offset means higher up. The find on
  // single rows below can be compared with a column because only blanks stand before the corner.
  EXPECT_LT(s.find("选择下一个"), s.find("全局"));
  EXPECT_LT(s.find("全局"), s.find("退出程序"));
  // Half of 24 rows is too few for two closed boxes of equal height: 60 % wide and as high as
  // the tables need, 36 columns by 11 rows from (12, 6).
  EXPECT_EQ(f.driver.lines()[6].find("┌当前页"), 12u);
  EXPECT_NE(f.driver.lines()[15].find("显示/隐藏快捷键信息"), std::string::npos);
  EXPECT_EQ(f.driver.lines()[16].find("└"), 12u);
  EXPECT_EQ(f.driver.lines()[17], std::string(60, ' '));
}

TEST(ShortcutInfo, HalfTheScreenInEqualHalvesWhenBothTablesFit) {
  // Half of 40 rows gives each table 10, more than the 7 the global one needs, so the equal split
  // is kept.
  Fixture f(60, 40);
  ShortcutInfo info(f.ctx, {{"选择下一个", "J / ▼"}});
  f.driver.mount(info);
  // 60 % wide, 50 % high: 36 columns by 20 rows from (12, 10), the global table from row 20.
  EXPECT_EQ(f.driver.lines()[10].find("┌当前页"), 12u);
  EXPECT_EQ(f.driver.lines()[19].find("└"), 12u);
  EXPECT_EQ(f.driver.lines()[20].find("┌全局"), 12u);
  EXPECT_EQ(f.driver.lines()[29].find("└"), 12u);
  EXPECT_EQ(f.driver.lines()[30], std::string(60, ' '));
}

}  // namespace
}  // namespace quire::components

namespace quire::components {
namespace {

TEST(ShortcutInfo, GrowsOnAShortScreenSoThatNoRowIsCut) {
  // Three page rows, four global ones, two headers and four edges make 13 rows: more than half of
  // 16, but still within the screen.
  Fixture f(70, 16);
  ShortcutInfo info(f.ctx,
                    {{"选择下一个", "J / ▼"}, {"选择上一个", "K / ▲"}, {"确认选择", "Enter"}});
  f.driver.mount(info);
  for (const char* text : {"确认选择", "显示/隐藏快捷键信息", "全局"}) {
    EXPECT_TRUE(f.driver.shows(text)) << text << "\n" << f.driver.screen();
  }
}

}  // namespace
}  // namespace quire::components

namespace quire::components {
namespace {

TEST(ShortcutInfo, ThirteenPageRowsAllShowAt80By24) {
  Fixture f(80, 24);
  std::vector<ShortcutRow> rows;
  for (int i = 0; i < 13; ++i) rows.push_back({"行" + std::to_string(i), "K" + std::to_string(i)});
  ShortcutInfo info(f.ctx, rows);
  f.driver.mount(info);
  for (const auto& row : rows)
    EXPECT_TRUE(f.driver.shows(row.description)) << row.description << "\n" << f.driver.screen();
  for (const char* global : {"退出程序", "后退", "前进", "显示/隐藏快捷键信息"})
    EXPECT_TRUE(f.driver.shows(global)) << global;
  // The last page row lies above the global heading, so the two tables do not overlap.
  EXPECT_LT(f.driver.screen().find("行12"), f.driver.screen().find("全局"));
  // 13 + 4 rows, two headers and four edges fit in 24 rows: both tables are closed boxes.
  int closed = 0;
  // Adds one for each line that holds a bottom left corner. The tables are stacked, so their
  // corners fall on different lines.
  for (const auto& line : f.driver.lines()) closed += line.find("└") != std::string::npos;
  EXPECT_EQ(closed, 2) << f.driver.screen();
}

}  // namespace
}  // namespace quire::components
