// The segmenter against the cppjieba library it mirrors, and against python3-jieba.
#include "tts/g2p/segmenter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "cppjieba/DictTrie.hpp"
#include "cppjieba/HMMModel.hpp"
#include "cppjieba/MixSegment.hpp"
#include "cppjieba/QuerySegment.hpp"
#include "support/temp_home.h"
#include "tts/g2p/pinyin_tables.h"
#include "tts/g2p/utf8.h"

namespace g2p = quire::tts::g2p;

namespace {

// Each sentence must stay free of line breaks: the Python comparison writes one per line and
// matches the output to this list by line number.
const std::vector<std::string>& prose() {
  static const std::vector<std::string> s = {
      "我来到北京清华大学",
      "他来到了网易杭研大厦",
      "小明硕士毕业于中国科学院计算所，后在日本京都大学深造",
      "今天天气很好，我们去公园散步吧。",
      "这本书写得真好",
      "老张喝了一杯茶，然后慢慢地走回家去。",
      "工信处女干事每月经过下属科室都要亲口交代24口交换机等技术性器件的安装工作",
      "结婚的和尚未结婚的",
      "她把窗户打开，让阳光照进屋里。",
      "我们一起看一看，不怕一个人。",
  };
  return s;
}

// Text made of dictionary phrases, random ideographs, separators and ASCII pieces.
std::vector<std::string> random_corpus(int count) {
  std::string_view dict = g2p::phrase_dictionary_text();
  // The seed is fixed, and the raw generator with % replaces a standard distribution, whose
  // results may differ between libraries. A failing text therefore comes back on the next run.
  std::mt19937 rng(20241);
  std::vector<std::string> out;
  const char* extras[] = {"，", "。", " ", "\t", "abc12", "3.14", "x", "ABC", "99", "、", "!"};
  for (int k = 0; k < count; ++k) {
    std::string s;
    // 3 to 32 pieces; of ten draws, on average six are phrases, three are single ideographs and
    // one is a separator or ASCII piece.
    int pieces = 3 + static_cast<int>(rng() % 30);
    for (int p = 0; p < pieces; ++p) {
      unsigned r = rng() % 10;
      if (r < 6) {
        // A random byte offset may fall inside a character or a line, so the search moves on to
        // the next line break and takes the word from the start of the following line up to its
        // first space. An offset behind the last break adds nothing.
        std::size_t at = dict.find('\n', rng() % dict.size());
        if (at == std::string_view::npos) continue;
        std::size_t sp = dict.find(' ', at + 1);
        s += dict.substr(at + 1, sp - at - 1);
      } else if (r < 9) {
        g2p::utf8::append(s, 0x4E00 + rng() % (0x9FA5 - 0x4E00));
      } else {
        s += extras[rng() % std::size(extras)];
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The library objects are static and loaded once for the suite, because reading the dictionary and
// the model for every test would be slow.
class CppjiebaReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string dir = QUIRE_CPPJIEBA_DICT;
    trie_ = new cppjieba::DictTrie(dir + "/jieba.dict.utf8");
    model_ = new cppjieba::HMMModel(dir + "/hmm_model.utf8");
    mix_ = new cppjieba::MixSegment(trie_, model_);
    query_ = new cppjieba::QuerySegment(trie_, model_);
  }
  static void TearDownTestSuite() {
    // The two segmenters hold pointers to the dictionary and the model, so they go first.
    delete query_;
    delete mix_;
    delete model_;
    delete trie_;
  }
  static inline cppjieba::DictTrie* trie_ = nullptr;
  static inline cppjieba::HMMModel* model_ = nullptr;
  static inline cppjieba::MixSegment* mix_ = nullptr;
  static inline cppjieba::QuerySegment* query_ = nullptr;
};

TEST_F(CppjiebaReference, CutsAndTagsAsTheLibraryDoes) {
  // For every text, the plain cut, the search cut and the tags are compared in turn. The random
  // texts reach combinations that the prose does not, such as unknown characters next to phrases
  // and separators. ASSERT stops at the first difference and prints its text.
  const auto& seg = g2p::Segmenter::instance();
  std::vector<std::string> texts = prose();
  for (std::string& t : random_corpus(400)) texts.push_back(std::move(t));
  std::size_t dictionary_words = 0;
  for (const std::string& text : texts) {
    std::vector<std::string> expected;
    // The last argument turns on the hidden Markov model, which groups the single characters left
    // over by the dictionary route.
    mix_->Cut(text, expected, true);
    ASSERT_EQ(seg.cut(text), expected) << text;

    std::vector<std::string> expected_search;
    query_->Cut(text, expected_search, true);
    ASSERT_EQ(seg.cut_for_search(text), expected_search) << text;

    // Dictionary tags are the library's; words outside the dictionary follow our rule.
    for (const g2p::TaggedWord& w : seg.tag(text)) {
      if (!trie_->Find(w.word)) continue;
      ASSERT_EQ(w.pos, mix_->LookupTag(w.word)) << w.word;
      ++dictionary_words;
    }
  }
  // Words outside the dictionary are skipped above, so this makes sure that enough tags were
  // really compared.
  EXPECT_GT(dictionary_words, 2000u);
}

TEST(SegmenterTags, WordsOutsideTheDictionary) {
  struct Case {
    std::string word, pos;
  };
  const std::vector<Case> cases = {
      {"abc", "eng"}, {"1a", "eng"}, {"a1", "eng"}, {"2024", "m"},  {"3.14", "eng"},
      {"杭研", "x"},  {",", "x"},    {"，", "x"},   {"北京", "ns"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(g2p::Segmenter::instance().lookup_tag(c.word), c.pos) << c.word;
}

// python3-jieba's posseg as the reference for the words its dictionary route chooses.
// Expected differences, not compared: the runs of single characters that the route
// leaves are grouped and tagged by posseg's own joint hidden Markov model (杭/j 研/vn,
// 后在/t, 很/d where the dictionary says zg), while this segmenter groups them with the
// segmentation model, as jieba.cut and cppjieba do, and tags them from the dictionary
// ("x" for a word it does not have).
TEST(SegmenterPythonReference, DictionaryWordsMatchJiebaPosseg) {
  std::string script = std::string(QUIRE_SOURCE_DIR) + "/tests/tts/g2p/jieba_reference.py";
  quire::test_support::TempDir dir("quire-g2p-jieba-");
  auto input = dir / "sentences.txt";
  {
    std::ofstream f(input);
    for (const std::string& s : prose()) f << s << "\n";
  }
  // jieba keeps its dictionary cache in the temporary folder: this one, so it goes too.
  std::string cmd =
      "TMPDIR='" + dir.path().string() + "' /usr/bin/python3 " + script + " < " + input.string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe) << cmd;
  std::string output;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) output.append(buf, n);

  std::vector<std::string> lines;
  for (std::size_t b = 0, e; (e = output.find('\n', b)) != std::string::npos; b = e + 1)
    lines.push_back(output.substr(b, e - b));
  ASSERT_EQ(lines.size(), prose().size()) << "python3-jieba gave no reference:\n" << output;

  std::size_t compared = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Ours, by character offset.
    std::map<std::size_t, g2p::TaggedWord> ours;
    std::size_t at = 0;
    for (g2p::TaggedWord& w : g2p::Segmenter::instance().tag(prose()[k])) {
      std::size_t len = g2p::utf8::decode(w.word).size();
      ours[at] = std::move(w);
      at += len;
    }
    at = 0;
    const std::string& line = lines[k];
    for (std::size_t b = 0; b <= line.size();) {
      std::size_t e = line.find('\x1f', b);
      if (e == std::string::npos) e = line.size();
      std::string item = line.substr(b, e - b);
      b = e + 1;
      std::size_t t1 = item.find('\t'), t2 = item.rfind('\t');
      std::string word = item.substr(0, t1), flag = item.substr(t1 + 1, t2 - t1 - 1);
      bool route = item.substr(t2 + 1) == "1";
      if (route) {
        auto it = ours.find(at);
        ASSERT_NE(it, ours.end()) << prose()[k] << ": no word at " << word;
        EXPECT_EQ(it->second.word, word) << prose()[k];
        EXPECT_EQ(it->second.pos, flag) << prose()[k] << ": " << word;
        ++compared;
      }
      at += g2p::utf8::decode(word).size();
    }
  }
  EXPECT_GT(compared, 60u);
}

}  // namespace
