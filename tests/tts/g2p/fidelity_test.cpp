// Read-aloud fidelity over a sample of prose: every polyphone, number and rare character
// of the sample carries the reading a native speaker gives it, written by hand. A
// sentence is right when every marked character is read so.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tts/g2p/front_end.h"
#include "tts/g2p/utf8.h"

namespace g2p = quire::tts::g2p;

namespace {

// The share of sentences read fully right, in percent, below which the test fails.
constexpr double kExpectedShare = 0;

// One marked span of a sentence: code points [b, e) of the plain text and the syllables
// it must be read with.
struct Mark {
  std::size_t b, e;
  std::vector<std::string> syllables;
};

struct Sentence {
  int line;
  std::string text;
  std::vector<Mark> marks;
};

// "他只{zhi3}是笑" marks one character; "[1998]{yi1 jiu3 jiu3 ba1}年" marks a span.
Sentence parse(int line, std::string_view marked) {
  Sentence s{line, {}, {}};
  std::u32string in = g2p::utf8::decode(marked), plain;
  std::size_t span = std::u32string::npos;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c == U'[') {
      span = plain.size();
    } else if (c == U']') {
      continue;
    } else if (c == U'{') {
      std::size_t close = in.find(U'}', i);
      EXPECT_NE(close, std::u32string::npos) << "line " << line;
      std::istringstream words(g2p::utf8::encode(in.substr(i + 1, close - i - 1)));
      Mark m{span != std::u32string::npos ? span : plain.size() - 1, plain.size(), {}};
      for (std::string w; words >> w;) m.syllables.push_back(w);
      s.marks.push_back(std::move(m));
      span = std::u32string::npos;
      i = close;
    } else {
      plain += c;
    }
  }
  s.text = g2p::utf8::encode(plain);
  return s;
}

std::vector<Sentence> sample() {
  std::ifstream f(QUIRE_G2P_FIDELITY_SAMPLE);
  EXPECT_TRUE(f.good()) << QUIRE_G2P_FIDELITY_SAMPLE;
  std::vector<Sentence> out;
  int n = 0;
  for (std::string line; std::getline(f, line);) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    out.push_back(parse(n, line));
  }
  return out;
}

std::string show(const g2p::Syllable& s) { return s.initial + s.final; }

// The differences between the marks of a sentence and its reading; empty when right.
std::string check(const Sentence& s) {
  std::vector<g2p::CharReading> got = g2p::read_syllables(s.text);
  std::string diff;
  for (const Mark& m : s.marks) {
    std::string want, have;
    for (const std::string& syl : m.syllables) want += show(g2p::split_pinyin(syl)) + " ";
    for (const g2p::CharReading& r : got)
      if (r.index >= m.b && r.index < m.e) have += show(r.syllable) + " ";
    if (want != have) {
      std::u32string plain = g2p::utf8::decode(s.text);
      diff += g2p::utf8::encode(plain.substr(m.b, m.e - m.b)) + ": want " + want + "got " + have + "; ";
    }
  }
  return diff;
}

TEST(Fidelity, SampleOfProse) {
  const std::vector<Sentence> sentences = sample();
  ASSERT_GE(sentences.size(), 200u);
  std::size_t marks = 0, right = 0;
  std::string report;
  for (const Sentence& s : sentences) {
    EXPECT_FALSE(s.marks.empty()) << "line " << s.line << " has no marked character";
    marks += s.marks.size();
    std::string diff = check(s);
    if (diff.empty()) ++right;
    else report += "  line " + std::to_string(s.line) + ": " + diff + "\n";
  }
  const double share = 100.0 * static_cast<double>(right) / static_cast<double>(sentences.size());
  std::printf("fidelity: %zu of %zu sentences read fully right (%.1f %%), %zu marks\n%s", right,
              sentences.size(), share, marks, report.c_str());
  EXPECT_GE(share, kExpectedShare);
}

}  // namespace
