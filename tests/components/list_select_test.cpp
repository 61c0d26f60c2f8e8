/*
 * Covers the three list components: ListSelect with its cursor, MultiListSelect with ticks, and
 * Select, which works on plain labelled items. Tests give a component its items, mount it on a
 * simulated screen and press keys, then compare the selection, the scroll offset, the confirmed
 * values and the drawn rows. ListSelect and MultiListSelect draw through a callback that returns a
 * height and a drawing function for one entry. The selection may live outside the component and be
 * shared through a pointer, which is how several tests set it beforehand and read it afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/list_select.h"
#include "kit/draw/block.h"
#include "kit/ui/test_driver.h"
#include "theme/theme.h"

namespace quire::components {
namespace {

using kit::draw::Alignment;
using kit::draw::Buffer;
using kit::draw::Color;
using kit::draw::Modifier;
using kit::draw::Named;
using kit::draw::Rect;
using kit::ui::Key;
using kit::ui::KeyCode;
using kit::ui::TestDriver;

// ctx is built from the members above it and members are initialised in declaration order, so it
// stays last.
struct Fixture {
  explicit Fixture(int w = 40, int h = 12) : driver(w, h) {}
  TestDriver driver;
  theme::ThemeConfig theme = theme::ThemeConfig::default_theme();
  kit::ui::Focus focus;
  Context ctx{driver.loop(), theme, focus};
};

// Label and value both carry the index, so a drawn label or a confirmed value tells which entry
// was meant.
std::vector<ListItem<int>> numbered(int n) {
  std::vector<ListItem<int>> items;
  for (int i = 0; i < n; ++i) items.push_back({"item " + std::to_string(i), i});
  return items;
}

// One row per entry: "> label" under the cursor, "  label" otherwise.
ItemView one_row(const ListItem<int>& item, std::size_t, bool current) {
  std::string text = (current ? "> " : "  ") + item.label;
  // The text is captured by value because the drawing function runs after this call has returned,
  // when the local string is gone. The width limit keeps a long label inside the entry's own area.
  return {1, [text](Buffer& buf, Rect r) { buf.set_string(r.x, r.y, text, {}, r.width); }};
}

// A name not listed here is reduced to its first byte, so the tables can use single ASCII
// characters such as "j" or "J" directly.
Key key_of(const std::string& k) {
  if (k == "Up") return Key::named(KeyCode::Up);
  if (k == "Down") return Key::named(KeyCode::Down);
  if (k == "Enter") return Key::named(KeyCode::Enter);
  if (k == "Space") return Key::character(U' ');
  return Key::character(static_cast<char32_t>(k[0]));
}

TEST(ListSelect, CursorKeys) {
  struct Case {
    bool wrap;
    int count;
    std::optional<std::size_t> start;
    std::vector<std::string> keys;
    std::optional<std::size_t> end;
  };
  // With three entries and wrap on, Down from 2 goes to 0 and Up from 0 goes to 2. In the last
  // case j, j, Down and k lead from 1 through 2, 3 and 4 back to 3.
  const std::vector<Case> cases = {
      {true, 3, 2, {"Down"}, 0},  // wraps to the first
      {true, 3, 0, {"Up"}, 2},    // wraps to the last
      {true, 3, 2, {"j"}, 0},
      {true, 3, 0, {"k"}, 2},
      {true, 3, {}, {"Up"}, 0},  // nothing selected: the first
      {true, 3, {}, {"Down"}, 0},
      {false, 3, 2, {"Down"}, 2},  // without wrap it stays
      {false, 3, 0, {"Up"}, 0},
      {true, 0, {}, {"Down", "Up"}, {}},  // no entries: nothing
      {true, 3, 0, {"J", "K"}, 0},        // only the lower-case letters move
      {true, 5, 1, {"j", "j", "Down", "k"}, 3},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Declared before the list, which is given its address, so the cursor is destroyed after the
    // list.
    ListCursor cursor;
    cursor.wrap = c.wrap;
    cursor.selected = c.start;
    ListSelect<int> list(f.ctx, one_row, nullptr, &cursor);
    list.set_items(numbered(c.count));
    f.driver.mount(list);
    for (const auto& k : c.keys) f.driver.press(key_of(k));
    EXPECT_EQ(cursor.selected, c.end) << "wrap " << c.wrap << " count " << c.count;
    // The test never sets len: the list writes the number of entries into the shared cursor, zero
    // included.
    EXPECT_EQ(cursor.len, static_cast<std::size_t>(c.count));
  }
}

TEST(ListSelect, EnterConfirmsACopyOfTheEntryUnderTheCursor) {
  Fixture f;
  std::vector<int> chosen;
  ListSelect<int> list(f.ctx, one_row, [&](const ListItem<int>& item) {
    chosen.push_back(item.value);
    // Replacing the entries from inside the callback destroys the stored ones while Enter is still
    // being handled, so the item passed in must not be a reference into the list.
    list.set_items({});  // the action may replace the entries
  });
  list.set_items(numbered(3));
  f.driver.mount(list);
  f.driver.press(KeyCode::Enter);  // nothing selected
  EXPECT_TRUE(chosen.empty());
  // With nothing selected the first j lands on entry 0 and the second on entry 1, the value
  // expected below.
  f.driver.press('j');
  f.driver.press('j');
  f.driver.press(KeyCode::Enter);
  EXPECT_EQ(chosen, std::vector<int>{1});
}

TEST(ListSelect, NotEditingIgnoresEveryKey) {
  Fixture f;
  int selects = 0;
  ListCursor cursor;
  cursor.selected = 1;
  // All three components report into the same counter, so a single zero at the end covers every
  // confirm callback.
  ListSelect<int> list(f.ctx, one_row, [&](const ListItem<int>&) { ++selects; }, &cursor);
  MultiListSelect<int> multi(
      f.ctx, [](const ListItem<int>& i, std::size_t n, bool c, bool) { return one_row(i, n, c); },
      [&](std::vector<int>) { ++selects; });
  Select select(f.ctx, [&](const Select::Item&) { ++selects; });
  list.set_items(numbered(3));
  multi.set_items(numbered(3));
  select.set_items({{"a", "a"}, {"b", "b"}});
  list.set_editing(false);
  multi.set_editing(false);
  select.set_editing(false);
  // on_key is called directly and must return false, which leaves the key to whoever else handles
  // keys. The cursor at 1 would make Enter confirm something if editing were on.
  for (const char* k : {"Up", "Down", "j", "k", "Enter", "Space"}) {
    EXPECT_FALSE(list.on_key(key_of(k))) << k;
    EXPECT_FALSE(multi.on_key(key_of(k))) << k;
    EXPECT_FALSE(select.on_key(key_of(k))) << k;
  }
  EXPECT_EQ(cursor.selected, 1u);
  EXPECT_EQ(multi.cursor().selected, std::nullopt);
  EXPECT_TRUE(multi.ticked().empty());
  EXPECT_EQ(select.selected(), std::nullopt);
  EXPECT_EQ(selects, 0);
}

TEST(MultiListSelect, SpaceTicksAndUnticksEnterGivesTheTickedValues) {
  Fixture f;
  std::vector<std::vector<int>> results;
  std::vector<std::string> drawn;
  MultiListSelect<int> multi(
      f.ctx,
      [&](const ListItem<int>& item, std::size_t, bool current, bool ticked) {
        // The tick comes first and the cursor mark second, so "✔ >item 0" is ticked and under the
        // cursor while "✔  item 2" is ticked only.
        std::string text = std::string(ticked ? "✔ " : "☐ ") + (current ? ">" : " ") + item.label;
        return ItemView{1,
                        [text](Buffer& b, Rect r) { b.set_string(r.x, r.y, text, {}, r.width); }};
      },
      [&](std::vector<int> values) { results.push_back(std::move(values)); });
  multi.set_items(numbered(4));
  f.driver.mount(multi);
  f.driver.press(KeyCode::Enter);  // nothing ticked: an empty list
  f.driver.press(' ');             // nothing under the cursor: nothing ticked
  f.driver.press('j');
  f.driver.press(' ');
  f.driver.press(' ');  // twice: unticked again
  EXPECT_TRUE(multi.ticked().empty());
  f.driver.press(KeyCode::Enter);
  // The cursor is on entry 0 here. Two steps down tick entry 2, two steps up tick entry 0, so the
  // ticks are made in the opposite order to the list.
  f.driver.press('j');
  f.driver.press('j');
  f.driver.press(' ');
  f.driver.press('k');
  f.driver.press('k');
  f.driver.press(' ');
  EXPECT_TRUE(f.driver.shows("✔ >item 0")) << f.driver.screen();
  EXPECT_TRUE(f.driver.shows("✔  item 2")) << f.driver.screen();
  EXPECT_TRUE(f.driver.shows("☐  item 1")) << f.driver.screen();
  f.driver.press(KeyCode::Enter);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].empty());
  EXPECT_TRUE(results[1].empty());
  // Values come in the order of the entries, not in the order they were ticked.
  EXPECT_EQ(results[2], (std::vector<int>{0, 2}));
}

TEST(Select, CursorStopsAtTheEnds) {
  struct Case {
    std::optional<std::size_t> start;
    std::vector<std::string> keys;
    std::optional<std::size_t> end;
  };
  // Select does not wrap, and with nothing selected Up picks the last entry, where ListSelect
  // picks the first. In the final case j moves from 0 to 1 and the capital J is ignored.
  const std::vector<Case> cases = {
      {{}, {"Up"}, 2},                                           // nothing selected: the last
      {{}, {"k"}, 2},     {{}, {"Down"}, 0},  {2, {"Down"}, 2},  // stays on the last
      {2, {"j", "j"}, 2}, {0, {"Up"}, 0},                        // stays on the first
      {1, {"k"}, 0},      {0, {"j", "J"}, 1},
  };
  for (const auto& c : cases) {
    Fixture f;
    // The selection is kept outside and handed over by address, so the result is read from this
    // variable and not from the component.
    std::optional<std::size_t> selected = c.start;
    Select select(f.ctx, nullptr, &selected);
    select.set_items({{"one", "1"}, {"two", "2"}, {"three", "3"}});
    f.driver.mount(select);
    for (const auto& k : c.keys) f.driver.press(key_of(k));
    EXPECT_EQ(selected, c.end);
  }
}

TEST(Select, DrawsLabelsWithTheCursorRowSelectedAndEnterConfirms) {
  // Six rows leave four inside the frame for five items, so the last one can be reached only by
  // scrolling.
  Fixture f(20, 6);
  std::vector<std::string> chosen;
  Select select(f.ctx, [&](const Select::Item& item) { chosen.push_back(item.value); });
  select.set_items({{"one", "1"}, {"two", "2"}, {"three", "3"}, {"four", "4"}, {"five", "5"}});
  f.driver.mount(select);
  f.driver.press(KeyCode::Enter);
  EXPECT_TRUE(chosen.empty());
  // The first press selects entry 0 and the other four lead to entry 4. The view then starts at
  // entry 1, so "two" is on top and "five" at the bottom.
  for (int i = 0; i < 5; ++i) f.driver.press('j');  // down to the last, past the view
  auto rows = f.driver.lines();
  EXPECT_EQ(rows[1], "│two               │");
  EXPECT_EQ(rows[4], "│five              │");
  EXPECT_EQ(f.driver.buffer().at(1, 4).fg, Color(Named::LightGreen));  // "selected"
  EXPECT_NE(f.driver.buffer().at(1, 3).fg, Color(Named::LightGreen));
  f.driver.press(KeyCode::Enter);
  EXPECT_EQ(chosen, std::vector<std::string>{"5"});
}

TEST(ListSelect, TheViewMovesOnlyWhenTheCursorWouldLeaveIt) {
  // 8 rows inside the frame; entries two rows high: four in view.
  Fixture f(30, 10);
  ListCursor cursor;
  ListSelect<int> list(
      f.ctx,
      [](const ListItem<int>& item, std::size_t, bool current) {
        std::string text = (current ? "> " : "  ") + item.label;
        return ItemView{2,
                        [text](Buffer& b, Rect r) { b.set_string(r.x, r.y, text, {}, r.width); }};
      },
      nullptr, &cursor);
  list.set_items(numbered(10));
  f.driver.mount(list);
  struct Step {
    const char* key;
    std::size_t selected, offset;
  };
  // The offset counts entries, not rows. Going down, it becomes the selected index minus 3 once
  // the cursor passes the fourth visible entry: 4 gives 1, 5 gives 2, and the wrap to 9 gives 6.
  // Going up, it changes only when the cursor rises above the offset, as at 1 and 0.
  const std::vector<Step> steps = {
      {"j", 0, 0}, {"j", 1, 0}, {"j", 2, 0}, {"j", 3, 0},  // the view stays still
      {"j", 4, 1},                                         // then follows one entry at a time
      {"j", 5, 2}, {"k", 4, 2}, {"k", 3, 2}, {"k", 2, 2},  // up inside the view: still
      {"k", 1, 1}, {"k", 0, 0}, {"k", 9, 6},  // wrapping to the last shows it at the bottom
      {"j", 0, 0},
  };
  for (const auto& s : steps) {
    f.driver.press(key_of(s.key));
    EXPECT_EQ(cursor.selected, s.selected);
    EXPECT_EQ(list.offset(), s.offset) << "at " << s.selected;
    const std::string want = "> item " + std::to_string(s.selected);
    EXPECT_TRUE(f.driver.shows(want)) << f.driver.screen();
  }
}

TEST(ListSelect, OnlyTheEntriesInViewAreBuilt) {
  Fixture f(80, 24);
  ListCursor cursor;
  // Set while the list has no entries yet; the selection must survive set_items and be scrolled
  // into view on the first drawing.
  cursor.selected = 9999;
  std::vector<std::size_t> asked;
  ListSelect<int> list(
      f.ctx,
      [&](const ListItem<int>& item, std::size_t i, bool current) {
        asked.push_back(i);
        return one_row(item, i, current);
      },
      nullptr, &cursor);
  list.set_items(numbered(10000));
  f.driver.mount(list);
  EXPECT_TRUE(f.driver.shows("> item 9999")) << f.driver.screen();
  EXPECT_TRUE(f.driver.shows("  item 9978")) << f.driver.screen();  // 22 rows in view
  EXPECT_FALSE(f.driver.shows("item 9977"));
  // Forgets the calls made while mounting, so that the counts below belong to one frame alone.
  asked.clear();
  kit::draw::Buffer frame(f.driver.buffer().area());
  kit::ui::Loop::draw(list, frame);  // one frame
  ASSERT_FALSE(asked.empty());
  // With 22 rows in view, the bound of 45 lets an entry be asked for more than once in a frame,
  // yet stays far below the 10000 entries.
  EXPECT_LE(asked.size(), 2u * 22u + 1u);
  // The first entry in view is 9999 - 21 = 9978, so one entry above the view may be built as well.
  for (std::size_t i : asked) EXPECT_GE(i, 9977u);
}

TEST(ListSelect, AnEntryCutByTheBottomEdgeShowsItsTopRows) {
  Fixture f(20, 7);  // five rows inside: one three-row entry and the top of the next
  ListSelect<int> list(
      f.ctx,
      [](const ListItem<int>& item, std::size_t, bool) {
        // The label is copied into the closure, as the item is only a reference here. The block
        // draws borders on all four sides of the area it gets, which makes visible how a cut entry
        // is handled.
        return ItemView{3, [label = item.label](Buffer& b, Rect r) {
                          kit::draw::Block::bordered().title(kit::draw::Line(label)).render(r, b);
                        }};
      },
      nullptr);
  list.set_items(numbered(2));
  f.driver.mount(list);
  const auto rows = f.driver.lines();
  EXPECT_EQ(rows[1], "│┌item 0──────────┐│");
  EXPECT_EQ(rows[3], "│└────────────────┘│");
  EXPECT_EQ(rows[4], "│┌item 1──────────┐│");
  // The second entry has two of its three rows in view. Had it been squeezed into an area two rows
  // high, its bottom border would appear here instead of its sides.
  EXPECT_EQ(rows[5], "││                ││");  // its bottom border is below the frame
  EXPECT_EQ(rows[6], "└──────────────────┘");
}

TEST(ListSelect, FrameTitlesEmptyMessageAndLoading) {
  Fixture f(40, 12);
  ListSelect<int> list(f.ctx, one_row, nullptr);
  list.set_top_title(ListTitle{kit::draw::Line("历史记录"), Alignment::Left});
  list.set_bottom_title(ListTitle{kit::draw::Line("1/0 条"), Alignment::Right});
  list.set_empty_message("暂无历史记录");
  f.driver.mount(list);
  auto rows = f.driver.lines();
  auto dashes = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "─";
    return s;
  };
  // The frame has 38 columns between its corners. The top title takes 8 and leaves 30 dashes; the
  // bottom one takes 6, with its wide character counted as two, and leaves 32.
  EXPECT_EQ(rows[0], "┌历史记录" + dashes(30) + "┐");
  EXPECT_EQ(rows[11], "└" + dashes(32) + "1/0 条┘");
  // Centred in a box half as wide and five rows high: its middle row.
  const int y = 1 + (10 - 5) / 2 + 2;
  // The message box is 19 of the 38 inner columns wide and starts 9 in. The text of 12 columns
  // leaves 3 more before it, hence 12 blanks on the left and 14 on the right.
  EXPECT_EQ(rows[y], "│" + std::string(12, ' ') + "暂无历史记录" + std::string(14, ' ') + "│");
  // The text starts at column 13 and each character takes two cells, so column 15 is the first
  // cell of the second character.
  const auto& cell = f.driver.buffer().at(15, y);
  EXPECT_EQ(cell.fg, Color(Named::LightYellow));
  EXPECT_TRUE(cell.modifier.contains(Modifier::BOLD));
  EXPECT_TRUE(f.driver.buffer().at(0, 0).modifier.contains(Modifier::DIM));  // basic border

  list.set_loading_tip("加载中...");
  list.set_loading(true);
  // Entries that arrive while loading is on are kept but not drawn; they appear once loading is
  // switched off, without being set again.
  list.set_items(numbered(3));
  f.driver.settle();
  EXPECT_TRUE(f.driver.shows("| 加载中...")) << f.driver.screen();
  EXPECT_FALSE(f.driver.shows("item 0"));
  // One step of the spinner moves it from its first frame to the second.
  f.driver.advance(Loading::kStep);
  EXPECT_TRUE(f.driver.shows("/ 加载中...")) << f.driver.screen();
  list.set_loading(false);
  f.driver.settle();
  EXPECT_TRUE(f.driver.shows("  item 0")) << f.driver.screen();
}

}  // namespace
}  // namespace quire::components
