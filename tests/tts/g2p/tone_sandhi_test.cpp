#include "tts/g2p/tone_sandhi.h"

#include <gtest/gtest.h>

namespace g2p = quire::tts::g2p;

namespace {

// The segmenter's words of a run, regrouped and then changed word by word.
struct EdgeCase {
  std::vector<g2p::TaggedWord> words;
  struct Word {
    std::string word, pos;
    std::vector<std::string> finals, expected;
  };
  std::vector<Word> merged;
};

TEST(ToneChanges, EdgeCases) {
  const std::vector<EdgeCase> cases = {
      {{{"不", "d"}, {"怕", "v"}}, {{"不怕", "v", {"u4", "a4"}, {"u2", "a4"}}}},
      {{{"看不懂", "v"}}, {{"看不懂", "v", {"an4", "u4", "ong3"}, {"an4", "u5", "ong3"}}}},
      {{{"一", "m"}, {"天", "q"}}, {{"一天", "m", {"i1", "ian1"}, {"i4", "ian1"}}}},
      {{{"一段", "m"}}, {{"一段", "m", {"i1", "uan4"}, {"i2", "uan4"}}}},
      {{{"第一", "m"}}, {{"第一", "m", {"i4", "i4"}, {"i4", "i1"}}}},
      {{{"看", "v"}, {"一", "m"}, {"看", "v"}},
       {{"看一看", "v", {"an4", "i1", "an4"}, {"an4", "i5", "an4"}}}},
      {{{"一百零一", "m"}},
       {{"一百零一", "m", {"i1", "ai3", "ing2", "i1"}, {"i1", "ai3", "ing2", "i1"}}}},
      {{{"你好", "l"}}, {{"你好", "l", {"i3", "ao3"}, {"i2", "ao3"}}}},
      {{{"奶奶", "n"}}, {{"奶奶", "n", {"ai3", "ai3"}, {"ai3", "ai5"}}}},
      {{{"哈哈", "n"}}, {{"哈哈", "n", {"a1", "a1"}, {"a1", "a1"}}}},
      {{{"以下", "f"}}, {{"以下", "f", {"i3", "ia4"}, {"i3", "ia4"}}}},
      {{{"一个", "m"}}, {{"一个", "m", {"i1", "e4"}, {"i2", "e5"}}}},
      // A foreign word after 不 stays a word of its own.
      {{{"不", "d"}, {"OK", "eng"}}, {{"不", "d", {"u4"}, {"u4"}}, {"OK", "eng", {}, {}}}},
  };
  for (const EdgeCase& c : cases) {
    std::string in;
    for (const auto& w : c.words) in += w.word + "/" + w.pos + " ";
    std::vector<g2p::TaggedWord> merged = g2p::pre_merge(c.words);
    ASSERT_EQ(merged.size(), c.merged.size()) << in;
    for (std::size_t i = 0; i < merged.size(); ++i) {
      const EdgeCase::Word& e = c.merged[i];
      EXPECT_EQ(merged[i], (g2p::TaggedWord{e.word, e.pos})) << in;
      EXPECT_EQ(g2p::modify_tones(e.word, e.pos, e.finals), e.expected) << in << e.word;
    }
  }
}

struct ToneCase {
  std::string word, pos;
  std::vector<std::string> finals, expected;
};

TEST(ModifyTones, MoreCases) {
  const std::vector<ToneCase> cases = {
      {"一一", "m", {"i1", "i1"}, {"i1", "i1"}},
      // 一两 is not a number: 一 before a third tone becomes yi4.
      {"一两", "m", {"i1", "iang3"}, {"i4", "iang3"}},
      {"地下", "f", {"i4", "ia4"}, {"i4", "ia5"}},
      {"个", "q", {"e4"}, {"e5"}},
      {"好吧", "l", {"ao3", "a1"}, {"ao3", "a5"}},
      {"了", "ul", {"iao3"}, {"iao5"}},
      {"了", "v", {"iao3"}, {"iao3"}},
      {"回来", "v", {"uei2", "ai2"}, {"uei2", "ai5"}},
      {"朋友", "n", {"eng2", "iou3"}, {"eng2", "iou5"}},
      {"老虎", "n", {"ao3", "u3"}, {"ao2", "u3"}},
      {"展览馆", "n", {"an3", "an3", "uan3"}, {"an2", "an2", "uan3"}},
      {"小老虎", "n", {"iao3", "ao3", "u3"}, {"iao3", "ao2", "u3"}},
      {"很好", "d", {"en3", "ao3"}, {"en2", "ao3"}},
      {"九九八一", "m", {"iou3", "iou3", "a1", "i1"}, {"iou2", "iou3", "a1", "i1"}},
      // A word whose entry has fewer syllables than characters keeps what it has.
      {"不怕", "v", {"u4"}, {"u4"}},
      {"五个", "m", {"u3"}, {"u3"}},
  };
  for (const ToneCase& c : cases)
    EXPECT_EQ(g2p::modify_tones(c.word, c.pos, c.finals), c.expected) << c.word << "/" << c.pos;
}

struct MergeCase {
  std::vector<g2p::TaggedWord> words, expected;
};

TEST(PreMerge, Passes) {
  const std::vector<MergeCase> cases = {
      {{{"不", "d"}, {"不", "d"}, {"怕", "v"}}, {{"不不", "d"}, {"怕", "v"}}},
      {{{"不", "d"}, {"，", "x"}}, {{"不", "d"}, {"，", "x"}}},
      {{{"看", "v"}, {"一", "m"}, {"看", "n"}}, {{"看一看", "v"}}},
      {{{"看", "v"}, {"一", "m"}, {"看", "eng"}}, {{"看", "v"}, {"一", "m"}, {"看", "eng"}}},
      // Not a verb on the left: the lone 一 takes the word after it instead.
      {{{"书", "n"}, {"一", "m"}, {"书", "n"}}, {{"书", "n"}, {"一书", "m"}}},
      {{{"一", "m"}, {"天", "q"}}, {{"一天", "m"}}},
      {{{"一", "m"}, {"OK", "eng"}}, {{"一", "m"}, {"OK", "eng"}}},
      {{{"走", "v"}, {"走", "v"}}, {{"走走", "v"}}},
      {{{"你", "r"}, {"好", "a"}}, {{"你好", "r"}}},
      // Whole third-tone words join while the result stays within three characters.
      // 我很 joins in pass 5; 好 cannot join a word joined in that pass, but joins at
      // the boundary in pass 6.
      {{{"我", "r"}, {"很", "d"}, {"好", "a"}}, {{"我很好", "r"}}},
      {{{"我", "r"}, {"很", "d"}, {"好", "a"}, {"来", "v"}}, {{"我很好", "r"}, {"来", "v"}}},
      {{{"展览", "v"}, {"馆", "n"}}, {{"展览馆", "v"}}},
      {{{"老老", "n"}, {"虎", "n"}}, {{"老老", "n"}, {"虎", "n"}}},
      {{{"买", "v"}, {"手表", "n"}}, {{"买手表", "v"}}},
      // Only the boundary is third tone: 买 (mai3) before 手机 (shou3 ji1).
      {{{"买", "v"}, {"手机", "n"}}, {{"买手机", "v"}}},
      {{{"买", "v"}, {"手机", "n"}, {"好", "a"}}, {{"买手机", "v"}, {"好", "a"}}},
      {{{"花", "n"}, {"儿", "n"}}, {{"花儿", "n"}}},
      {{{"ABC", "eng"}, {"儿", "n"}}, {{"ABC", "eng"}, {"儿", "n"}}},
  };
  for (const MergeCase& c : cases) {
    std::string in;
    for (const auto& w : c.words) in += w.word + "/" + w.pos + " ";
    EXPECT_EQ(g2p::pre_merge(c.words), c.expected) << in;
  }
}

}  // namespace
