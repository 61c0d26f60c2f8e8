/*
 * Draws each widget into a small Buffer and compares the rows, and where it matters the colours of
 * single cells, with what a terminal should show. The sample text is largely Chinese, so
 * alignment, wrapping and clipping have to count display columns and not characters or bytes. List
 * and Tree take their selection from a state object that outlives the drawing; List also writes
 * its scroll offset back into it. Tree is driven through its state between draws, which checks
 * that moving, opening and closing agree with the rows on screen.
 */
#include <gtest/gtest.h>

#include "kit/draw/big_text.h"
#include "kit/draw/block.h"
#include "kit/draw/gauge.h"
#include "kit/draw/list.h"
#include "kit/draw/paragraph.h"
#include "kit/draw/table.h"
#include "kit/draw/tree.h"
#include "text/wrap.h"

namespace quire::kit::draw {
namespace {

using Rows = std::vector<std::string>;

// Titles are placed between the corners, in ten of the twelve columns. The centred 中 is two wide,
// so it starts (10 - 2) / 2 = 4 columns in, at column 5, and border line fills what the titles
// leave free.
TEST(Block, BordersAndTitlesOnBothEdgesWithTheirAlignment) {
  Buffer b(Rect{0, 0, 12, 4});
  Block::bordered()
      .title(Line("左"))
      .title(Line("中"), Alignment::Center)
      .title(Line("右"), Alignment::Right)
      .title_bottom(Line("底"), Alignment::Center)
      .title_bottom(Line("r"), Alignment::Right)
      .render(b.area(), b);
  EXPECT_EQ(b.lines(), (Rows{"┌左──中──右┐", "│          │", "│          │", "└────底───r┘"}));
}

// The title style is laid over the border style, so it can take a modifier away as well as replace
// a colour. Column 1 holds the T, column 3 is plain border again.
TEST(Block, TitlesTakeTheBorderStyleAndThenTheTitleStyle) {
  Buffer b(Rect{0, 0, 10, 3});
  Block block = Block::bordered()
                    .border_style(Style{}.with_fg(Named::Red).add(Modifier::DIM))
                    .title_style(Style{}.with_fg(Named::Blue).remove(Modifier::DIM))
                    .title(Line("T"));
  block.render(b.area(), b);
  EXPECT_EQ(b.at(1, 0).fg, Color(Named::Blue));
  EXPECT_FALSE(b.at(1, 0).modifier.contains(Modifier::DIM));
  EXPECT_EQ(b.at(3, 0).fg, Color(Named::Red));
  EXPECT_TRUE(b.at(3, 0).modifier.contains(Modifier::DIM));
  EXPECT_EQ(block.inner(b.area()), (Rect{1, 1, 8, 1}));
  // With an empty title style the title looks like the border.
  Buffer c(Rect{0, 0, 10, 3});
  Block::bordered().border_style(Style{}.with_fg(Named::Red)).title(Line("T")).render(c.area(), c);
  EXPECT_EQ(c.at(1, 0).fg, Color(Named::Red));
}

TEST(Paragraph, WrapsCjkTextAtTheDisplayWidthAndCountsItsLines) {
  Paragraph p("一二三四五六七八\n\nab cd");
  p.wrap();
  EXPECT_EQ(p.line_count(6), 5u);  // three rows, an empty one, one
  Buffer b(Rect{0, 0, 6, 6});
  p.render(b.area(), b);
  EXPECT_EQ(b.lines(), (Rows{"一二三", "四五六", "七八  ", "      ", "ab cd ", "      "}));
  // Scrolling counts wrapped rows, not source lines: the text is one line, and skipping one row
  // starts it at 四.
  Buffer scrolled(Rect{0, 0, 6, 2});
  Paragraph("一二三四五六七八").wrap().scroll(1).render(scrolled.area(), scrolled);
  EXPECT_EQ(scrolled.lines(), (Rows{"四五六", "七八  "}));
}

TEST(Paragraph, CountsLinesAsTheTextWrapperDoes) {
  // A reading view counts with the wrapper and draws with the paragraph: both must agree.
  for (std::string_view t :
       {"", "\n", "a", "a\n", "a\n\n", "a\r\nb\r\n", "ab\r", "一二三四\n\n五"}) {
    // Width 1 is narrower than one Chinese character and 80 wraps none of these texts, so both
    // extremes are compared. The texts cover empty input, trailing newlines, CRLF and a lone CR.
    for (int width : {1, 2, 3, 80}) {
      EXPECT_EQ(Paragraph(t).wrap().line_count(width), text::wrapped_line_count(t, width))
          << t << " " << width;
    }
  }
  Buffer b(Rect{0, 0, 3, 2});
  Paragraph("ab\n").render(b.area(), b);
  EXPECT_EQ(b.lines(), (Rows{"ab ", "   "}));
}

// The eight columns hold the three red characters and one blue one, so the break falls inside the
// second span. The part carried to the next row must still be blue.
TEST(Paragraph, WrappedLinesKeepTheirSpanStyles) {
  Line l(
      {Span("红红红", Style{}.with_fg(Named::Red)), Span("蓝蓝蓝", Style{}.with_fg(Named::Blue))});
  Buffer b(Rect{0, 0, 8, 2});
  Paragraph({l}).wrap().render(b.area(), b);
  EXPECT_EQ(b.lines(), (Rows{"红红红蓝", "蓝蓝    "}));
  EXPECT_EQ(b.at(4, 0).fg, Color(Named::Red));
  EXPECT_EQ(b.at(6, 0).fg, Color(Named::Blue));
  EXPECT_EQ(b.at(0, 1).fg, Color(Named::Blue));
}

// Without wrapping the count is that of the source lines, whatever the width. In five columns 三
// would need the fifth and a sixth, so that column stays blank.
TEST(Paragraph, WithoutWrappingLinesAreCut) {
  Paragraph p("一二三四\nx");
  EXPECT_EQ(p.line_count(3), 2u);
  Buffer b(Rect{0, 0, 5, 2});
  p.render(b.area(), b);
  EXPECT_EQ(b.lines(), (Rows{"一二 ", "x    "}));
}

// The foreground of the gauge style is drawn as the background of the filled cells, also beneath
// the label: at 50% of ten columns, 0 to 4 are green. The label is centred by display width, so
// "下载 3/3" with its eight columns starts at column 1.
TEST(Gauge, FillsToTheRatioWithTheLabelCentred) {
  struct Case {
    Gauge gauge;
    std::string row;
    int filled;
  };
  const Style green = Style{}.with_fg(Named::Green);
  std::vector<Case> cases = {
      {Gauge().percent(50).gauge_style(green), "   50%    ", 5},
      {Gauge().ratio(0.0).gauge_style(green), "    0%    ", 0},
      {Gauge().ratio(1.0).label("下载 3/3").gauge_style(green), " 下载 3/3 ", 10},
  };
  for (const auto& c : cases) {
    Buffer b(Rect{0, 0, 10, 1});
    c.gauge.render(b.area(), b);
    EXPECT_EQ(b.line(0), c.row);
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(b.at(x, 0).bg, x < c.filled ? Color(Named::Green) : Color::reset())
          << c.row << " " << x;
    }
  }
}

TEST(List, HighlightsTheSelectedRowAndKeepsItInView) {
  std::vector<Line> items = {Line("a"), Line("b"), Line("c"), Line("d")};
  // Item 3 is selected and the offset is 0, which would show only a and b. Drawing moves the
  // offset to 2, the least that brings d into the two rows, and keeps it in the state for the next
  // draw.
  ListState state{3, 0};
  Buffer b(Rect{0, 0, 4, 2});
  const Style hl = Style{}.with_fg(Named::Yellow);
  List(items).highlight_style(hl).highlight_symbol("> ").render(b.area(), b, state);
  // Rows that are not selected are indented by the width of the symbol, so the text stays in line
  // when the selection moves.
  EXPECT_EQ(b.lines(), (Rows{"  c ", "> d "}));
  EXPECT_EQ(state.offset, 2u);
  EXPECT_EQ(b.at(3, 1).fg, Color(Named::Yellow));  // the whole row
  EXPECT_EQ(b.at(3, 0).fg, Color::reset());
}

// The first column takes 6 and one blank separates the columns, so the filling column gets 13 - 6
// - 1 = 6, just enough for 快捷键.
TEST(Table, HeaderAndColumns) {
  Buffer b(Rect{0, 0, 13, 3});
  Table({{Line("后退"), Line("B")}, {Line("前进"), Line("G")}},
        {Constraint::length(6), Constraint::fill()})
      .header({Line("描述"), Line("快捷键")})
      .render(b.area(), b);
  EXPECT_EQ(b.lines(), (Rows{"描述   快捷键", "后退   B     ", "前进   G     "}));
}

// The cleared columns 1 and 2 are the second half of 中 and the first half of 文, so both glyphs go
// and columns 0 to 3 are blank. The cleared cells lose their colour too.
TEST(Clear, BlanksTheAreaAndNeverLeavesHalfAGlyph) {
  Buffer b(Rect{0, 0, 6, 1});
  b.set_string(0, 0, "中文字", Style{}.with_fg(Named::Red));
  Clear{}.render(Rect{1, 0, 2, 1}, b);
  EXPECT_EQ(b.line(0), "    字");
  EXPECT_EQ(b.at(1, 0), Cell{});
}

TEST(BigText, RendersQuireInTheEightByEightFont) {
  Buffer b(Rect{0, 0, 40, 8});
  BigText("Quire").render(b.area(), b);
  // Q, u, i, r, e side by side; '#' is a full block.
  const Rows pixels = {
      "..###..."
      "........"
      "..##...."
      "........"
      "........",
      ".##.##.."
      "........"
      "........"
      "........"
      "........",
      "##...##."
      "##..##.."
      ".###...."
      "##.###.."
      ".####...",
      "##...##."
      "##..##.."
      "..##...."
      "###..##."
      "##..##..",
      "##.#.##."
      "##..##.."
      "..##...."
      "##......"
      "######..",
      ".##.##.."
      "##..##.."
      "..##...."
      "##......"
      "##......",
      "..##.##."
      ".#####.."
      ".####..."
      "##......"
      ".####...",
      "........"
      "........"
      "........"
      "........"
      "........",
  };
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    std::string want;
    for (char c : pixels[i].substr(0, 40)) want += c == '#' ? "█" : " ";
    EXPECT_EQ(b.line(static_cast<int>(i)), want) << "row " << i;
  }
  // Half-height pixels fold two rows into one cell row.
  Buffer h(Rect{0, 0, 8, 4});
  BigText("Q").pixel_size(PixelSize::HalfHeight).render(h.area(), h);
  // Each cell joins an upper and a lower pixel. From the first two rows of the Q, column 1 is set
  // only below and gives ▄, column 2 is set in both and gives █, column 3 only above and gives ▀.
  EXPECT_EQ(h.line(0), " ▄█▀█▄  ");
  EXPECT_EQ(BigText::width("Quire", PixelSize::Full), 40);
  EXPECT_EQ(BigText::height(PixelSize::HalfHeight), 4);
}

TEST(BigText, StyleAndCentring) {
  Buffer b(Rect{0, 0, 12, 8});
  BigText("I")
      .alignment(Alignment::Center)
      .style(Style{}.with_fg(Named::Green))
      .render(b.area(), b);
  // The eight-column glyph starts at (12 - 8) / 2 = 2; the first block is at 3 because the outer
  // columns of this letter are blank.
  EXPECT_EQ(b.line(0), "   ██████   ");
  EXPECT_EQ(b.at(4, 0).fg, Color(Named::Green));
}

TEST(Tree, ExpandCollapseAndSelection) {
  // An item has an id, a line and its children. State refers to items by the path of ids from the
  // root, such as {"a", "a2"}, so it holds no pointers into this list.
  const std::vector<TreeItem> items = {
      {"a", Line("a"), {{"a1", Line("a1"), {}}, {"a2", Line("a2"), {}}}},
      {"b", Line("b"), {}},
  };
  TreeState state;
  const Style hl = Style{}.with_fg(Named::Cyan);
  // Each call draws into a new buffer, so no row can be left over from an earlier draw, while the
  // state is shared by all of them.
  auto draw = [&] {
    Buffer b(Rect{0, 0, 8, 4});
    Tree(items).highlight_style(hl).render(b.area(), b, state);
    return b;
  };
  EXPECT_EQ(draw().lines(), (Rows{"▶ a     ", "  b     ", "        ", "        "}));
  EXPECT_TRUE(state.select_next(items));  // nothing selected: the first
  EXPECT_EQ(state.selected(), (TreePath{"a"}));
  EXPECT_TRUE(state.key_right());
  // Each level indents by two columns, and a leaf has two blanks in place of the arrow, so a1
  // starts at column 4.
  EXPECT_EQ(draw().lines(), (Rows{"▼ a     ", "    a1  ", "    a2  ", "  b     "}));
  // Moving follows the visible rows, a, a1, a2, b, so two steps from a reach a2.
  state.select_next(items);
  state.select_next(items);
  EXPECT_EQ(state.selected(), (TreePath{"a", "a2"}));
  Buffer b = draw();
  EXPECT_EQ(b.at(4, 2).fg, Color(Named::Cyan));
  EXPECT_EQ(b.at(4, 1).fg, Color::reset());
  EXPECT_EQ(state.selected_item(items)->id, "a2");
  EXPECT_TRUE(state.key_left());  // a leaf: to its parent
  EXPECT_EQ(state.selected(), (TreePath{"a"}));
  EXPECT_TRUE(state.key_left());  // an open node: closes it
  EXPECT_EQ(draw().lines(), (Rows{"▶ a     ", "  b     ", "        ", "        "}));
  // With a closed, the last visible row is b.
  EXPECT_TRUE(state.select_last(items));
  EXPECT_EQ(state.selected(), (TreePath{"b"}));
  EXPECT_FALSE(state.select_next(items));  // already the last
  state.toggle({"a"});
  // Opening a again makes four visible rows; flatten lists only what the opened set reveals.
  EXPECT_EQ(flatten(items, state.opened()).size(), 4u);
  // Closing a node by code while the selection is inside it selects the node.
  state.select({"a", "a1"});
  state.toggle({"a"});
  EXPECT_EQ(state.selected(), (TreePath{"a"}));
  state.open({"a"});
  state.select({"a", "a2"});
  // Closing everything follows the same rule as closing one node: the selection moves up to a, so
  // it never stays on a hidden row.
  state.close_all();
  EXPECT_EQ(state.selected(), (TreePath{"a"}));
  ASSERT_NE(state.selected_item(items), nullptr);
  EXPECT_EQ(state.selected_item(items)->id, "a");
}

}  // namespace
}  // namespace quire::kit::draw
