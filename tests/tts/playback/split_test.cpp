// Cutting a chapter into speech segments.
#include <gtest/gtest.h>

#include <random>

#include "tts/chapter.h"

namespace quire::tts {
namespace {

std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  const char* name;
  std::string text;
  std::vector<SpeechSegment> want;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  {
    // 150 bytes, three sentences: one segment.
    std::string line = rep("甲", 15) + "。" + rep("乙", 15) + "！" + rep("丙", 17) + "？";
    c.push_back({"short line of three sentences", line, {{line, 0, 150}}});
  }
  {
    // Exactly 200 bytes stays whole; 201 is cut.
    std::string a = rep("a", 99) + "!" + rep("b", 100);
    std::string b = rep("a", 99) + "!" + rep("b", 101);
    c.push_back({"200 bytes", a, {{a, 0, 200}}});
    c.push_back({"201 bytes", b, {{rep("a", 99) + "!", 0, 100}, {rep("b", 101), 100, 201}}});
  }
  {
    std::string s1 = rep("甲", 49) + "。", s2 = rep("乙", 49) + "！", s3 = rep("丙", 49) + "？";
    std::string s4 = rep("丁", 40) + "!", s5 = rep("戊", 20) + "?", tail = "己己己";
    std::string line = s1 + s2 + s3 + s4 + s5 + tail;
    c.push_back({"long line of sentences",
                 line,
                 {{s1, 0, 150},
                  {s2, 150, 300},
                  {s3, 300, 450},
                  {s4, 450, 571},
                  {s5, 571, 632},
                  {tail, 632, 641}}});
  }
  {
    // A sentence over 200 bytes is cut at clause marks; a long clause stays whole.
    std::string k1 = rep("子", 30) + ",", k2 = rep("丑", 30) + "；", k3 = rep("寅", 80) + "：";
    std::string k4 = rep("卯", 10) + "。", next = rep("辰", 5) + "。";
    std::string k5 = " x;", k6 = rep("巳", 70) + ":" + rep("午", 3) + "，";
    std::string line = k1 + k2 + k3 + k4 + next + k5 + k6;
    std::size_t o = 0;
    auto at = [&](const std::string& s) {
      std::size_t b = o;
      o += s.size();
      return std::pair{b, o};
    };
    auto [b1, e1] = at(k1);
    auto [b2, e2] = at(k2);
    auto [b3, e3] = at(k3);
    auto [b4, e4] = at(k4);
    auto [b5, e5] = at(next);
    auto [b6, e6] = at(k5 + k6);  // the second long sentence, cut again
    (void)e6;
    std::size_t p = b6;
    std::vector<SpeechSegment> want{
        {k1, b1, e1}, {k2, b2, e2}, {k3, b3, e3}, {k4, b4, e4}, {next, b5, e5}};
    want.push_back({"x;", p, p + 3});
    p += 3;
    want.push_back({rep("巳", 70) + ":", p, p + 211});
    p += 211;
    want.push_back({rep("午", 3) + "，", p, p + 12});
    c.push_back({"clauses of a long sentence", line, want});
  }
  {
    std::string line = rep("甲", 100);
    c.push_back({"long line without marks", line, {{line, 0, 300}}});
  }
  c.push_back({"white space only", "   \u3000\u3000  \n\n\t\r\n \u3000\n", {}});
  c.push_back({"empty", "", {}});
  c.push_back({"\\n line ends",
               "第一行\n  第二行  \n\n第三行\n",
               {{"第一行", 0, 9}, {"第二行", 10, 23}, {"第三行", 25, 34}}});
  c.push_back({"\\r\\n line ends",
               "第一行\r\n  第二行  \r\n\r\n第三行",
               {{"第一行", 0, 9}, {"第二行", 11, 24}, {"第三行", 28, 37}}});
  {
    // Offsets of pieces of a long line after "\r\n" lines.
    std::string s1 = rep("甲", 60) + "。", s2 = rep("乙", 60) + "。";
    std::string text = "序\r\n" + s1 + "\u3000" + s2 + "\r\n尾";
    c.push_back({"pieces after \\r\\n",
                 text,
                 {{"序", 0, 3},
                  {s1, 5, 188},
                  {s2, 188, 374},  // the U+3000 before it is trimmed, still in range
                  {"尾", 376, 379}}});
  }
  return c;
}

TEST(SplitText, Cases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto got = split_text(c.text);
    EXPECT_EQ(got, c.want);
    for (const auto& seg : got) {
      // The range selects the untrimmed piece the text was taken from.
      ASSERT_LE(seg.end, c.text.size());
      std::string_view piece = std::string_view(c.text).substr(seg.start, seg.end - seg.start);
      EXPECT_NE(piece.find(seg.text), std::string_view::npos);
      EXPECT_FALSE(seg.text.empty());
    }
  }
}

// Generated chapters: the segments come in order without overlap, each is its piece
// trimmed, and nothing but white space and line ends is left outside them.
TEST(SplitText, CoversEveryWordOfGeneratedChapters) {
  const std::vector<std::string> parts{"甲", "乙", "。", "！",     "?", "，", ",",
                                       "；", ":",  " ",  "\u3000", "a", "\t", "\r"};
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int lines = 1 + int(rng() % 6);
    for (int l = 0; l < lines; ++l) {
      const int len = int(rng() % 400);
      for (int i = 0; i < len; ++i) {
        // Mostly letters, so long sentences and clauses come up.
        text += rng() % 4 ? parts[rng() % 2] : parts[rng() % parts.size()];
      }
      text += rng() % 2 ? "\n" : "\r\n";
    }
    SCOPED_TRACE(text);
    auto segs = split_text(text);
    std::vector<bool> covered(text.size(), false);
    std::size_t last_end = 0;
    for (const auto& seg : segs) {
      ASSERT_LE(last_end, seg.start);
      ASSERT_LT(seg.start, seg.end);
      ASSERT_LE(seg.end, text.size());
      last_end = seg.end;
      std::string_view piece = std::string_view(text).substr(seg.start, seg.end - seg.start);
      ASSERT_EQ(piece.find('\n'), std::string_view::npos);
      ASSERT_NE(piece.find(seg.text), std::string_view::npos);
      for (std::size_t i = seg.start; i < seg.end; ++i) covered[i] = true;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (covered[i]) continue;
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      // U+3000 is the only other white space in the mix: E3 80 80.
      ASSERT_TRUE(text.compare(i, 3, "\u3000") == 0 ||
                  (i >= 1 && text.compare(i - 1, 3, "\u3000") == 0) ||
                  (i >= 2 && text.compare(i - 2, 3, "\u3000") == 0))
          << "byte " << i << " is in no segment";
    }
  }
}

}  // namespace
}  // namespace quire::tts
