// Read-aloud fidelity over a sample of prose: every polyphone, number and rare character
// of the sample carries the reading a native speaker gives it, written by hand. A
// sentence is right when every marked character is read so.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "marked.h"

namespace g2p = quire::tts::g2p;

namespace {

// The share of sentences read fully right, in percent, below which the test fails.
constexpr double kExpectedShare = 90;

using quire::tts::g2p::testing::check;
using quire::tts::g2p::testing::parse;
using quire::tts::g2p::testing::Sentence;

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

TEST(Fidelity, SampleOfProse) {
  const std::vector<Sentence> sentences = sample();
  ASSERT_GE(sentences.size(), 200u);
  std::size_t marks = 0, right = 0;
  std::string report;
  for (const Sentence& s : sentences) {
    EXPECT_FALSE(s.marks.empty()) << "line " << s.line << " has no marked character";
    marks += s.marks.size();
    std::string diff = check(s);
    if (diff.empty())
      ++right;
    else
      report += "  line " + std::to_string(s.line) + ": " + diff + "\n";
  }
  const double share = 100.0 * static_cast<double>(right) / static_cast<double>(sentences.size());
  std::printf("fidelity: %zu of %zu sentences read fully right (%.1f %%), %zu marks\n%s", right,
              sentences.size(), share, marks, report.c_str());
  EXPECT_GE(share, kExpectedShare);
}

}  // namespace
