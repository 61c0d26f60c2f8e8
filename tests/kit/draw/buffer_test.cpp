/*
 * Checks the grid of cells that text is drawn into, and the styles laid on those cells. Most tests
 * write a string into a one-row Buffer with set_string, then read it back as text with line() and
 * cell by cell with at(). The column that set_string returns, the width kept in each cell and the
 * width measured by text::display_width have to agree, or later text on a row would land in the
 * wrong column. The last tests cover how a Style changes a Cell and how render_line places a
 * styled Line.
 */
#include <gtest/gtest.h>

#include "kit/draw/buffer.h"
#include "kit/draw/text.h"
#include "text/width.h"

namespace quire::kit::draw {
namespace {

// The a is in column 0, 中 in 1 and 2, and b in 3, so the returned end is 4, the next free column.
// The row text skips the continuation cell, so 中 appears once.
TEST(Buffer, WideCharactersTakeTwoCellsAndTheSecondIsAContinuation) {
  Buffer b(Rect{0, 0, 6, 1});
  int end = b.set_string(0, 0, "a中b", Style{});
  EXPECT_EQ(end, 4);
  EXPECT_EQ(b.at(1, 0).symbol(), "中");
  EXPECT_EQ(b.at(1, 0).width(), 2);
  EXPECT_TRUE(b.at(2, 0).is_continuation());
  EXPECT_EQ(b.line(0), "a中b  ");
}

// In three columns 中 would need columns 2 and 3, so writing stops at 2 and the last cell stays
// blank. The fifth argument limits the columns in the same way: of 5, 中文 uses 4 and 字 no longer
// fits, though the buffer has room.
TEST(Buffer, AWideCharacterThatDoesNotFitIsLeftOut) {
  Buffer b(Rect{0, 0, 3, 1});
  EXPECT_EQ(b.set_string(0, 0, "ab中", Style{}), 2);
  EXPECT_EQ(b.line(0), "ab ");
  Buffer c(Rect{0, 0, 8, 1});
  EXPECT_EQ(c.set_string(0, 0, "中文字", Style{}, 5), 4);
  EXPECT_EQ(c.line(0), "中文    ");
}

// A terminal cannot show half a glyph, so overwriting either cell of a wide character must turn
// the other into an ordinary blank.
TEST(Buffer, WritingOverHalfAWideCharacterBlanksTheOtherHalf) {
  Buffer b(Rect{0, 0, 4, 1});
  b.set_string(0, 0, "中文", Style{});
  b.set_string(1, 0, "x", Style{});  // the second half of 中
  EXPECT_EQ(b.line(0), " x文");
  b.set_string(2, 0, "y", Style{});  // the first half of 文
  EXPECT_EQ(b.line(0), " xy ");
  EXPECT_FALSE(b.at(3, 0).is_continuation());
}

TEST(Buffer, ControlCharactersNeverEnterACell) {
  struct Case {
    std::string input;
    std::string row;
  };
  // EF BF BD is U+FFFD in UTF-8, and each replaced character takes one column. The DEL strings are
  // split because a hex escape would otherwise take the e after it as one more digit.
  const std::vector<Case> cases = {
      {"a\x1b[31mb", "a\xEF\xBF\xBD[31mb"},  // ESC
      {"x\ay", "x\xEF\xBF\xBDy"},            // BEL
      {"p\xC2\x9Bq", "p\xEF\xBF\xBDq"},      // U+009B, the C1 introducer
      {"d\x7F"
       "e",
       "d\xEF\xBF\xBD"
       "e"},            // DEL
      {"t\tu", "t u"},  // a tab is a blank
      {"n\nm", "n\xEF\xBF\xBDm"},
  };
  for (const auto& c : cases) {
    Buffer b(Rect{0, 0, 10, 1});
    b.set_string(0, 0, c.input, Style{});
    std::string row = b.line(0);
    // Only the start is compared, as the rest of the ten columns is padding.
    EXPECT_EQ(row.substr(0, c.row.size()), c.row) << c.input;
    // This looks at single bytes, so it finds the ASCII controls; the two-byte U+009B is caught by
    // the comparison above.
    for (unsigned char ch : row) EXPECT_TRUE(ch >= 0x20 && ch != 0x7F) << c.input;
  }
  Cell cell;
  // A cell can also be set directly, without set_string, so the same replacement must happen
  // there.
  cell.set_symbol("\x1b", 1);
  EXPECT_EQ(cell.symbol(), kReplacement);
}

TEST(Buffer, FormatCharactersAndSeparatorsNeverEnterACell) {
  // Invisible format characters are dropped; the bidirectional formatting characters
  // (which could reorder what is around them), the line and paragraph separators and the
  // soft hyphen, which take a column, are a replacement character there.
  struct Case {
    std::string input;
    std::string row;
  };
  const std::vector<Case> cases = {
      {"a\u202Eb", "a\uFFFDb"},                                      // right-to-left override
      {"a\u202A\u202B\u202C\u202Db", "a\uFFFD\uFFFD\uFFFD\uFFFDb"},  // embeddings, overrides
      {"a\u2066\u2067\u2068\u2069b", "a\uFFFD\uFFFD\uFFFD\uFFFDb"},  // isolates
      {"a\u200E\u200F\u061Cb", "a\uFFFD\uFFFD\uFFFDb"},              // marks
      {"a\u200Bb", "ab"},                                            // zero-width space
      {"\uFEFFab", "ab"},                                            // byte-order mark
      {"a\u200Db", "ab"},                                            // zero-width joiner
      {"\U0001F468\u200D\U0001F469", "\U0001F468\U0001F469"},
      {"\u4E2D\u200D|", "\u4E2D|"},
      {"a\u2028b", "a\uFFFDb"},        // line separator
      {"a\u2029b", "a\uFFFDb"},        // paragraph separator
      {"a\u00ADb", "a\uFFFDb"},        // soft hyphen
      {"e\u0301\u200Dx", "e\u0301x"},  // a combining mark still joins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Buffer b(Rect{0, 0, 10, 1});
    const int end = b.set_string(0, 0, c.input, Style{});
    EXPECT_EQ(end, text::display_width(c.input));
    std::string row = b.line(0);
    EXPECT_EQ(row.substr(0, c.row.size()), c.row);
    EXPECT_EQ(text::display_width(row), 10);  // what the kit counted is what is drawn
    for (int x = 0; x < 10; ++x) {
      const Cell& cell = b.at(x, 0);
      // A continuation cell is covered by the wide character to its left, so it is not measured by
      // itself.
      if (!cell.is_continuation()) {
        EXPECT_EQ(text::display_width(cell.symbol()), cell.width()) << x;
      }
    }
    Cell cell;
    // Given a whole string, set_symbol must clean it just as set_string does.
    cell.set_symbol(c.input, 1);
    EXPECT_EQ(cell.symbol(), c.row);
  }
}

// The accent has no column of its own: it is added to the e in column 0, so x lands in column 1
// and the end is 2.
TEST(Buffer, ZeroWidthCharactersJoinTheCellBefore) {
  Buffer b(Rect{0, 0, 4, 1});
  EXPECT_EQ(b.set_string(0, 0, "e\u0301x", Style{}), 2);
  EXPECT_EQ(b.at(0, 0).symbol(), "e\u0301");
  EXPECT_EQ(b.at(1, 0).symbol(), "x");
}

// A colour that is not set in the style leaves the cell's own, while Color::reset() counts as set
// and replaces it. In the last case, bold and italic plus dim minus bold leaves dim and italic.
TEST(Style, PresentColoursReplaceAndModifiersAreAddedAndRemoved) {
  struct Case {
    const char* name;
    Style style;
    Color fg, bg;
    std::uint16_t modifier;
  };
  // The cell starts red on blue, bold and italic.
  const std::vector<Case> cases = {
      {"empty style changes nothing", Style{}, Named::Red, Named::Blue,
       Modifier::BOLD | Modifier::ITALIC},
      {"fg replaces, bg stays", Style{}.with_fg(Color::rgb(1, 2, 3)), Color::rgb(1, 2, 3),
       Named::Blue, Modifier::BOLD | Modifier::ITALIC},
      {"reset is a present colour", Style{}.with_bg(Color::reset()), Named::Red, Color::reset(),
       Modifier::BOLD | Modifier::ITALIC},
      {"add and sub", Style{}.add(Modifier::DIM).remove(Modifier::BOLD), Named::Red, Named::Blue,
       Modifier::DIM | Modifier::ITALIC},
  };
  for (const auto& c : cases) {
    Cell cell;
    cell.fg = Named::Red;
    cell.bg = Named::Blue;
    cell.modifier = Modifier(Modifier::BOLD | Modifier::ITALIC);
    cell.set_style(c.style);
    EXPECT_EQ(cell.fg, c.fg) << c.name;
    EXPECT_EQ(cell.bg, c.bg) << c.name;
    EXPECT_EQ(cell.modifier.bits, c.modifier) << c.name;
  }
}

// The removal in b has to cancel the dim that a adds, so both ways end in green on black, bold and
// italic.
TEST(Style, PatchIsTheSameAsApplyingBothInTurn) {
  const Style a = Style{}.with_fg(Named::Green).add(Modifier::BOLD | Modifier::DIM);
  const Style b = Style{}.with_bg(Named::Black).remove(Modifier::DIM).add(Modifier::ITALIC);
  Cell one, two;
  one.set_style(a);
  one.set_style(b);
  two.set_style(a.patch(b));
  EXPECT_EQ(one, two);
}

// The line is four columns wide, so in ten it starts at 6 on the right and at 3 in the centre. The
// second span sets no colour, and the red of the first must not run on into it.
TEST(Line, AlignmentAndSpanStyles) {
  Buffer b(Rect{0, 0, 10, 1});
  Line l({Span("ab", Style{}.with_fg(Named::Red)), Span("中")});
  render_line(b, Rect{0, 0, 10, 1}, l, Alignment::Right);
  EXPECT_EQ(b.line(0), "      ab中");
  EXPECT_EQ(b.at(6, 0).fg, Color(Named::Red));
  EXPECT_EQ(b.at(8, 0).fg, Color::reset());
  Buffer c(Rect{0, 0, 10, 1});
  render_line(c, Rect{0, 0, 10, 1}, l, Alignment::Center);
  EXPECT_EQ(c.line(0), "   ab中   ");
}

}  // namespace
}  // namespace quire::kit::draw
