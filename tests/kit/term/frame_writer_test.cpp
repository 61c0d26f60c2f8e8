/*
 * Replays the bytes a FrameWriter returns on a small in-memory terminal and checks that the screen
 * then matches the Buffer that was drawn. Most tests follow one path: draw a Buffer, pass it to
 * diff, feed the returned string to Screen, compare lines(). The writer remembers the last frame
 * between calls, so a Screen has to receive the outputs in order, starting from a full paint, or
 * later differences land on stale cells. Where the exact form matters, tests compare the byte
 * string itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/term/frame_writer.h"
#include "text/width.h"

namespace quire::kit::term {
namespace {

using draw::Buffer;
using draw::Color;
using draw::Modifier;
using draw::Named;
using draw::Rect;
using draw::Style;

// A small terminal model: enough of cursor positioning, erasing, scroll regions and
// SGR to replay what the writer sends. Any control byte outside a CSI sequence is
// recorded as raw.
class Screen {
 public:
  Screen(int w, int h) : w_(w), h_(h), cells_(h, std::vector<std::string>(w, " ")) {}

  // Splits the string into CSI sequences, stray control bytes and printable characters. Nothing is
  // carried over between calls, so one call must hold whole sequences and whole UTF-8 characters.
  void feed(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E)) ++j;
        // The first byte in 0x40 to 0x7E ends the sequence and names it; what precedes it is the
        // parameter text. ESC [4;21H gives "4;21" and 'H'. If the string ends too early, bytes[j]
        // is the terminating '\0', which csi reports as unexpected.
        csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j + 1;
        continue;
      }
      // The second half of the test finds the C1 controls, which UTF-8 writes as C2 80 to C2 9F.
      // An ESC without '[' after it also ends up here, so the start of an OSC string counts as a
      // raw control.
      if (c < 0x20 || c == 0x7F ||
          (c == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(bytes[i + 1]) < 0xA0)) {
        ++raw_controls;
        ++i;
        continue;
      }
      std::size_t start = i;
      // The call moves i past the character, so start to i are the bytes of one symbol.
      char32_t cp = text::next_code_point(bytes, i);
      put(bytes.substr(start, i - start), text::char_width(cp));
    }
  }

  // The right half of a wide character is an empty string, so joining a row gives that character
  // once and the row still spans w_ columns.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& row : cells_) {
      std::string s;
      for (const auto& c : row) s += c;
      out.push_back(s);
    }
    return out;
  }
  const std::string& sgr_at(int x, int y) const { return sgr_[{x, y}]; }

  int raw_controls = 0;

 private:
  // An empty field reads as 0: "4;21" gives {4, 21} and "5;" gives {5, 0}. The <= in the loop
  // makes even an empty string give {0}, which is why csi may read v[0] without a check.
  std::vector<int> params(const std::string& p) const {
    std::vector<int> out;
    std::size_t s = 0;
    while (s <= p.size()) {
      std::size_t e = p.find(';', s);
      if (e == std::string::npos) e = p.size();
      out.push_back(e > s ? std::stoi(p.substr(s, e - s)) : 0);
      s = e + 1;
    }
    return out;
  }

  void csi(const std::string& p, char final) {
    auto v = params(p);
    switch (final) {
      // Positions on the wire count from 1, and a missing or zero one means 1. "4;21" sets y_ to 3
      // and x_ to 20.
      case 'H':
        y_ = std::max(1, v[0]) - 1;
        x_ = std::max(1, v.size() > 1 ? v[1] : 1) - 1;
        break;
      case 'J':
        for (auto& row : cells_) row.assign(w_, " ");
        break;
      // Setting or resetting the region also homes the cursor, as a real terminal does, so a
      // writer that paints afterwards without positioning first would show up as a mismatch.
      case 'r':
        top_ = p.empty() ? 0 : v[0] - 1;
        bottom_ = p.empty() ? h_ - 1 : v[1] - 1;
        x_ = y_ = 0;
        break;
      // The erase comes first, so that inserting at bottom_ puts the rows below the region back
      // where they were. With region 1 to 8 of ten rows, erasing row 1 moves row 9 to 8, and the
      // blank inserted at 8 pushes it back to 9.
      case 'S':
        for (int n = 0; n < std::max(1, v[0]); ++n) {
          cells_.erase(cells_.begin() + top_);
          cells_.insert(cells_.begin() + bottom_, std::vector<std::string>(w_, " "));
        }
        break;
      case 'T':
        for (int n = 0; n < std::max(1, v[0]); ++n) {
          cells_.erase(cells_.begin() + bottom_);
          cells_.insert(cells_.begin() + top_, std::vector<std::string>(w_, " "));
        }
        break;
      // Attributes are kept as text and added up, not interpreted: ESC[1m then ESC[31m leaves
      // ";1;31".
      case 'm':
        sgr_state_ = p == "0" || p.empty() ? "" : sgr_state_ + ";" + p;
        break;
      case 'l':
      case 'h':
        break;
      // Any other final byte fails the test, so a new kind of sequence in the writer needs a case
      // here first.
      default:
        ADD_FAILURE() << "unexpected CSI " << final;
    }
  }

  // There is no line wrap: a symbol outside the screen is dropped. A wide symbol empties the cell
  // to its right, and the cursor moves on by the display width.
  void put(const std::string& sym, int width) {
    if (x_ >= w_ || y_ >= h_) return;
    cells_[y_][x_] = sym;
    sgr_[{x_, y_}] = sgr_state_;
    if (width == 2 && x_ + 1 < w_) cells_[y_][x_ + 1] = "";
    x_ += width;
  }

  int w_, h_;
  // Cursor and region count from 0, and bottom_ is the last row inside the region, not the one
  // after it.
  int x_ = 0, y_ = 0, top_ = 0, bottom_;
  std::vector<std::vector<std::string>> cells_;
  std::string sgr_state_;
  // Mutable because sgr_at is const, while operator[] inserts an empty string for a cell that was
  // never painted.
  mutable std::map<std::pair<int, int>, std::string> sgr_;
};

// Text and colour both depend on the line number, not on the row. Row 1 of a frame starting at 0
// therefore equals row 0 of one starting at 1, colour included, and a scroll can reuse it.
Buffer text_frame(int w, int h, int first_line) {
  Buffer b(Rect{0, 0, w, h});
  for (int y = 0; y < h; ++y) {
    std::string line = "第" + std::to_string(first_line + y) + "行 mixed 中文 text";
    b.set_string(
        0, y, line,
        Style{}.with_fg((first_line + y) % 2 ? Color(Named::Cyan) : Color::rgb(10, 20, 30)));
  }
  return b;
}

TEST(FrameWriter, TheFirstFrameIsPaintedInFullAndReplaysExactly) {
  FrameWriter w;
  Buffer b = text_frame(40, 6, 0);
  Screen s(40, 6);
  std::string out = w.diff(b);
  // rfind with position 0 can match only at the start, so this demands that the output begin with
  // the reset and the erase.
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J", 0), 0u);
  s.feed(out);
  EXPECT_EQ(s.lines(), b.lines());
}

TEST(FrameWriter, AnUnchangedFrameWritesNothing) {
  FrameWriter w;
  Buffer b = text_frame(40, 6, 0);
  w.diff(b);
  EXPECT_EQ(w.diff(b), "");
}

TEST(FrameWriter, OneChangedCellIsOneShortSequence) {
  FrameWriter w;
  Buffer b = text_frame(40, 6, 0);
  Screen s(40, 6);
  s.feed(w.diff(b));
  b.set_string(20, 3, "X", Style{}.with_fg(Named::Red));
  std::string out = w.diff(b);
  // Cell (20, 3) is row 4, column 21 on the wire. It held the last narrow letter of "text", so no
  // half of a wide character needs repair and one cell is enough.
  EXPECT_EQ(out, "\x1b[4;21H\x1b[31mX\x1b[0m");
  s.feed(out);
  EXPECT_EQ(s.lines(), b.lines());
}

TEST(FrameWriter, ControlCharactersInCellsNeverReachTheTerminal) {
  FrameWriter w;
  Buffer b(Rect{0, 0, 20, 2});
  Screen s(20, 2);
  s.feed(w.diff(b));
  // The literal is split because \x9B followed directly by 2 would be read as one longer hex
  // escape.
  b.set_string(0, 0,
               "a\x1b]0;pwned\ab\xC2\x9B"
               "2J",
               Style{});
  // Puts the ESC into the cell directly, without going through set_string.
  b.at(0, 1).set_symbol("\x1b", 1);
  std::string out = w.diff(b);
  s.feed(out);
  EXPECT_EQ(s.raw_controls, 0);
  EXPECT_EQ(out.find('\a'), std::string::npos);
  EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos);
  EXPECT_EQ(out.find("\x1b]"), std::string::npos);
  EXPECT_EQ(s.lines(), b.lines());
}

TEST(FrameWriter, FormatCharactersNeverReachTheTerminal) {
  // Bidi controls, zero-width characters and separators, as file or page text holds them.
  const std::vector<std::string> raw = {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066",
                                        "\u2067", "\u2068", "\u2069", "\u200E", "\u200F", "\u061C",
                                        "\u200B", "\uFEFF", "\u2028", "\u2029", "\u200D", "\u00AD"};
  std::string text = "\u9875";
  for (const auto& r : raw) text += r + "x";
  FrameWriter w;
  Buffer b(Rect{0, 0, 40, 3});
  b.set_string(0, 0, "\u250C" + text, Style{});
  b.set_string(0, 1, "\U0001F468\u200D\U0001F469|", Style{});
  const std::string out = w.diff(b);
  // The characters are invisible in a failure message, so their width is printed instead.
  for (const auto& r : raw) EXPECT_EQ(out.find(r), std::string::npos) << text::display_width(r);
  Screen s(40, 3);
  s.feed(out);
  EXPECT_EQ(s.lines(), b.lines());
  EXPECT_EQ(text::display_width(s.lines()[1]), 40);  // the bar stands where the kit put it
  // The joiner between the two emoji is gone, so the bar follows eight bytes of UTF-8, four for
  // each emoji.
  EXPECT_EQ(b.lines()[1].find('|'), std::string("\U0001F468\U0001F469").size());
}

TEST(FrameWriter, AOneLineScrollMovesTheRowsWithAScrollRegion) {
  FrameWriter w;
  Screen s(60, 20);
  Buffer first = text_frame(60, 20, 0);
  s.feed(w.diff(first));
  Buffer next = text_frame(60, 20, 1);  // every row moved up by one
  std::string up = w.diff(next);
  s.feed(up);
  EXPECT_EQ(s.lines(), next.lines());
  EXPECT_NE(up.find("\x1b[1S"), std::string::npos);
  // The text of twenty rows alone is over 500 bytes, so this bound fails if the rows are repainted
  // instead of scrolled.
  EXPECT_LT(up.size(), 120u);
  std::string down = w.diff(first);
  s.feed(down);
  EXPECT_EQ(s.lines(), first.lines());
  EXPECT_NE(down.find("\x1b[1T"), std::string::npos);
}

TEST(FrameWriter, ScrollingInsideAFrameKeepsTheFixedRows) {
  auto frame = [](int first) {
    Buffer b(Rect{0, 0, 30, 10});
    b.set_string(0, 0, "标题 title", Style{}.add(Modifier::BOLD));
    for (int y = 1; y < 9; ++y) b.set_string(0, y, "内容 " + std::to_string(first + y), Style{});
    b.set_string(0, 9, "status", Style{}.with_bg(Named::Blue));
    return b;
  };
  FrameWriter w;
  Screen s(30, 10);
  s.feed(w.diff(frame(0)));
  // From 0, the content moves by +1, +1, +3, -1 and -4 lines. At least four of the eight content
  // rows survive each step, while the title and status rows must stay put.
  for (int first : {1, 2, 5, 4, 0}) {
    Buffer b = frame(first);
    s.feed(w.diff(b));
    EXPECT_EQ(s.lines(), b.lines()) << first;
  }
}

TEST(FrameWriter, WideCharactersReplacedByNarrowOnesAndBack) {
  FrameWriter w;
  Screen s(10, 1);
  Buffer b(Rect{0, 0, 10, 1});
  b.set_string(0, 0, "中文字", Style{});
  s.feed(w.diff(b));
  Buffer c(Rect{0, 0, 10, 1});
  c.set_string(0, 0, "abcdef", Style{});
  s.feed(w.diff(c));
  EXPECT_EQ(s.lines(), c.lines());
  Buffer d(Rect{0, 0, 10, 1});
  // Starting at column 1, the wide characters cover columns 1 to 4, so the old letters in columns
  // 0 and 5 must be blanked as well.
  d.set_string(1, 0, "中文", Style{});
  s.feed(w.diff(d));
  EXPECT_EQ(s.lines(), d.lines());
}

TEST(FrameWriter, AResizePaintsEverythingAgain) {
  FrameWriter w;
  w.diff(text_frame(40, 6, 0));
  Buffer bigger = text_frame(50, 8, 0);
  Screen s(50, 8);
  std::string out = w.diff(bigger);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  s.feed(out);
  EXPECT_EQ(s.lines(), bigger.lines());
  // The size and the content stay the same here, so without this call the next diff would return
  // an empty string.
  w.invalidate();
  EXPECT_NE(w.diff(bigger).find("\x1b[2J"), std::string::npos);
}

TEST(FrameWriter, StylesBecomeSgrSequences) {
  struct Case {
    const char* name;
    Style style;
    ColorMode mode;
    std::string sgr;
  };
  const std::vector<Case> cases = {
      {"named", Style{}.with_fg(Named::Red).with_bg(Named::LightBlue), ColorMode::TrueColor,
       "31;104"},
      {"indexed", Style{}.with_fg(Color::indexed(208)), ColorMode::TrueColor, "38;5;208"},
      {"true colour", Style{}.with_fg(Color::rgb(255, 136, 0)), ColorMode::TrueColor,
       "38;2;255;136;0"},
      {"rgb in 256 colours", Style{}.with_fg(Color::rgb(255, 136, 0)), ColorMode::Palette256,
       "38;5;208"},
      {"rgb background in 256 colours", Style{}.with_bg(Color::rgb(0, 0, 0)), ColorMode::Palette256,
       "48;5;16"},
      {"underline colour",
       Style{}.with_underline_color(Color::rgb(1, 2, 3)).add(Modifier::UNDERLINED),
       ColorMode::TrueColor, "4;58;2;1;2;3"},
      {"modifiers",
       Style{}.add(Modifier::BOLD | Modifier::DIM | Modifier::ITALIC | Modifier::SLOW_BLINK |
                   Modifier::RAPID_BLINK | Modifier::REVERSED | Modifier::HIDDEN |
                   Modifier::CROSSED_OUT),
       ColorMode::TrueColor, "1;2;3;5;6;7;8;9"},
  };
  for (const auto& c : cases) {
    FrameWriter w(c.mode);
    Buffer b(Rect{0, 0, 3, 1});
    // The blank frame goes out first, so the second diff holds just the styled cell at column 2.
    w.diff(b);
    b.set_string(1, 0, "x", c.style);
    EXPECT_EQ(w.diff(b), "\x1b[1;2H\x1b[" + c.sgr + "mx\x1b[0m") << c.name;
  }
}

TEST(FrameWriter, AnAttributeGoingOffStartsFromACleanPen) {
  FrameWriter w;
  Buffer b(Rect{0, 0, 3, 1});
  w.diff(b);
  b.set_string(0, 0, "a", Style{}.add(Modifier::BOLD).with_fg(Named::Red));
  b.set_string(1, 0, "b", Style{}.with_fg(Named::Red));
  // Bold ends between a and b while red stays. The writer resets with 0 and then has to state 31
  // again, since the reset drops the colour too.
  EXPECT_EQ(w.diff(b), "\x1b[1;1H\x1b[1;31ma\x1b[0;31mb\x1b[0m");
}

TEST(FrameWriter, NearestPaletteEntries) {
  struct Case {
    int r, g, b, index;
  };
  // In the colour cube an index is 16 + 36r + 6g + b with levels 0 to 5, at 0, 95, 135, 175, 215
  // and 255. For 255,136,0 the levels are 5, 2 and 0, giving 16 + 180 + 12 = 208. The grey ramp
  // starts at 232 with 8 and rises by 10, so 128 is 232 + 12 = 244.
  const std::vector<Case> cases = {
      {0, 0, 0, 16},    {255, 0, 0, 196},   {255, 255, 255, 231}, {128, 128, 128, 244},
      {0, 95, 135, 24}, {255, 136, 0, 208}, {8, 8, 8, 232},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearest_palette_index(c.r, c.g, c.b), c.index) << c.r << "," << c.g << "," << c.b;
  }
}

}  // namespace
}  // namespace quire::kit::term
