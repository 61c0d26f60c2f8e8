#include "tts/g2p/g2p.h"

#include <gtest/gtest.h>

#include <thread>

#include "tts/g2p/english.h"
#include "tts/g2p/front_end.h"

namespace g2p = quire::tts::g2p;

namespace {

std::string run(std::string_view text) {
  auto r = g2p::g2p(text);
  EXPECT_TRUE(r.has_value());
  return r.value_or("");
}

struct Case {
  std::string in, out;
};

TEST(G2p, EdgeCases) {
  const std::vector<Case> cases = {
      {"你好，世界！", "ㄋㄧ2ㄏㄠ3, ㄕ十4ㄐㄝ4!"},
      {"女", "ㄋㄩ3"},
      {"花儿", "ㄏ穵1ㄦ5"},
      {"小院儿", "ㄒ要3元R4"},
      {"ABC", "ˈAbˈisˈi"},
      {"Hello", "həlˈoʊ"},
      {"12345678901234567", "12345678901234567"},
      {"知", "ㄓ十1"},
      {"紫", "ㄗㄭ3"},
      {"鱼", "ㄩ2"},
      {"问", "文4"},
      {"学", "ㄒ月2"},
      // The tone changes through the whole chain.
      {"不怕", "ㄅㄨ2ㄆㄚ4"},
      {"看不懂", "ㄎㄢ4ㄅㄨ5ㄉ中3"},
      {"一天", "ㄧ4ㄊ言1"},
      {"一段", "ㄧ2ㄉ万4"},
      {"第一", "ㄉㄧ4ㄧ1"},
      {"看一看", "ㄎㄢ4ㄧ5ㄎㄢ4"},
      // The phrase list writes 一百 "yì bǎi"; as numbers 一百 and 零一 (the words the
      // segmenter gives) keep yi1.
      {"一百零一", "ㄧ1ㄅㄞ3/ㄌ应2ㄧ1"},
      {"你好", "ㄋㄧ2ㄏㄠ3"},
      {"奶奶", "ㄋㄞ3ㄋㄞ5"},
      {"哈哈", "ㄏㄚ1ㄏㄚ1"},
      {"以下", "ㄧ3ㄒ压4"},
      {"一个", "ㄧ2ㄍㄜ5"},
      {"不ABC", "ㄅㄨ4 ˈAbˈisˈi"},
      // Characters nothing handles are dropped; runs on either side stay apart. The
      // rare ideographs 𠀀 (U+20000) and 㐀 (U+3400) are read.
      {"ガ𠀀😀㐀你", "ㄏㄜ1 ㄑ又1/ㄋㄧ3"},
      {"ガ😀你", "ㄋㄧ3"},
      {"你ガ好", "ㄋㄧ3 ㄏㄠ3"},
      {"，。！", ",.!"},
      {"   ", ""},
      {"　", ""},
      {"", ""},
      {"；", ";"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.in), c.out) << c.in;
}

TEST(G2p, NumbersAreReadBeforeSegmentation) {
  const std::vector<Case> cases = {
      {"2024", "二千零二十四"}, {"3.14", "三点一四"}, {"100000", "十万"}, {"0", "零"},
      {"他有3个", "他有三个"},  {"第1名", "第一名"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.in), run(c.out)) << c.in;
  EXPECT_NE(run("2024"), run("2025"));
}

// Whole sentences; the expected strings are derived by hand from the segmentation
// (python3-jieba's jieba.cut gives the same words; its posseg groups 真好 as one, see the
// segmenter tests), the dictionaries and the rules.
TEST(G2p, Prose) {
  const std::vector<Case> cases = {
      {"今天天气很好，我们去公园散步吧。",
       "ㄐ阴1ㄊ言1ㄊ言1ㄑㄧ4/ㄏㄣ2ㄏㄠ3, 我3ㄇㄣ5/ㄑㄩ4/ㄍ中1元2/ㄙㄢ4ㄅㄨ4/ㄅㄚ5."},
      {"小明的妈妈给了他一个苹果。",
       "ㄒ要3ㄇ应2/ㄉㄜ5/ㄇㄚ1ㄇㄚ5/ㄍㄟ3/ㄌㄜ5/ㄊㄚ1/ㄧ2ㄍㄜ5/ㄆ应2ㄍ我3."},
      {"他说：“这本书写得真好！”", "ㄊㄚ1/ㄕ我1:“ ㄓㄜ4ㄅㄣ3/ㄕㄨ1ㄒㄝ3/ㄉㄜ5/ㄓㄣ1/ㄏㄠ3!”"},
      // 不会 bu2 before hui4; 人去 is a word the model finds (tagged "x", read as "X").
      {"他不会一个人去。", "ㄊㄚ1/ㄅㄨ2ㄏ为4/ㄧ2ㄍㄜ5/ㄖㄣ2ㄑㄩ4."},
      // 3 is read first; 我 and 买 (both third tone) join, and 我 becomes wo2.
      {"我买了3本书。", "我2ㄇㄞ3/ㄌㄜ5/ㄙㄢ1/ㄅㄣ3ㄕㄨ1."},
      // 这个 is must-neutral; 小孩儿 (n) folds its 儿 into ai2 as aiR2; 不太 is a word
      // the model finds ("x", read as "X") and its 不 becomes bu2 before tai4.
      {"这个小孩儿不太听话。", "ㄓㄜ4ㄍㄜ5/ㄒ要3ㄏㄞR2/ㄅㄨ2ㄊㄞ4/ㄊ应1ㄏ穵4."},
      // 老李 (nr): two third tones, lao2; 关上 tagged "s" ends in a neutral 上.
      {"老李把门关上了。", "ㄌㄠ2ㄌㄧ3/ㄅㄚ3ㄇㄣ2/ㄍ万1ㄕㄤ5/ㄌㄜ5."},
      // 小狗 and 跑 are all third tones and join (pass 5); the search cut splits 小狗跑
      // into 小狗 + 跑, so the first two become tone 2. 得 is neutral.
      {"小狗跑得很快。", "ㄒ要2ㄍㄡ2ㄆㄠ3/ㄉㄜ5/ㄏㄣ3ㄎ外4."},
      // 你 joins 好好 (pass 5) and 想想 cannot join a word joined in that pass; 你好好
      // splits as 你 + 好好, so only the middle becomes tone 2. 想想 is must-not-neutral:
      // no reduplication tone 5, but xiang2 xiang3.
      {"你好好想想吧", "ㄋㄧ3ㄏㄠ2ㄏㄠ3/ㄒ阳2ㄒ阳3/ㄅㄚ5"},
      // 一 before a first tone: yi4; before a fourth tone (一共): yi2.
      {"他一边走一边唱歌，一共花了五十块钱。",
       "ㄊㄚ1/ㄧ4ㄅ言1/ㄗㄡ3/ㄧ4ㄅ言1/ㄔㄤ4ㄍㄜ1, ㄧ2ㄍ中4/ㄏ穵1/ㄌㄜ5/ㄨ3ㄕ十2ㄎ外4/ㄑ言2."},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.in), c.out) << c.in;
}

TEST(G2p, LatinWordsInChineseText) {
  EXPECT_EQ(run("我爱ABC"), "我3/ㄞ4 ˈAbˈisˈi");
  EXPECT_EQ(run("好！OK"), "ㄏㄠ3! ˈOkˈA");
  // A word right after "!" inside a Latin run gets a space first.
  EXPECT_EQ(run("OK!OK"), "ˈOkˈA! ˈOkˈA");
  // Longer than three capitals: read as a word.
  EXPECT_EQ(run("ABCD"), g2p::english_to_ipa("abcd"));
  EXPECT_EQ(run("Hello world"), g2p::english_to_ipa("hello") + " " + g2p::english_to_ipa("world"));
  EXPECT_FALSE(g2p::english_to_ipa("world").empty());
}

// "·" is a punctuation mark and also a Latin-1 character: it starts a punctuation run,
// but inside a Latin run it stays part of that run.
TEST(G2p, MiddleDotRuns) {
  const std::vector<Case> cases = {
      {"A·B", "ˈA·bˈi"},
      {"A·，B", "ˈA·, bˈi"},
      {"约翰·史密斯", "月1ㄏㄢ4· ㄕ十3ㄇㄧ4ㄙㄭ1"},
      {"·A", "· ˈA"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.in), c.out) << c.in;
}

TEST(SplitPinyin, Rewrites) {
  struct SCase {
    std::string syllable, initial, final;
  };
  const std::vector<SCase> cases = {
      {"zhi1", "zh", "iii1"}, {"zi3", "z", "ii3"},   {"ri4", "r", "iii4"},   {"yu2", "", "v2"},
      {"wen4", "", "uen4"},   {"xue2", "x", "ve2"},  {"yue4", "", "ve4"},    {"yuan2", "", "van2"},
      {"yun2", "", "vn2"},    {"yin1", "", "in1"},   {"you3", "", "iou3"},   {"yan4", "", "ian4"},
      {"wu3", "", "u3"},      {"wei4", "", "uei4"},  {"wo3", "", "uo3"},     {"liu2", "l", "iou2"},
      {"gui4", "g", "uei4"},  {"dun4", "d", "uen4"}, {"lü4", "l", "v4"},     {"nü3", "n", "v3"},
      {"lüe4", "l", "ve4"},   {"ju2", "j", "v2"},    {"qun2", "q", "vn2"},   {"ma", "m", "a5"},
      {"er2", "", "er2"},     {"a1", "", "a1"},      {"chi1", "ch", "iii1"},
  };
  for (const SCase& c : cases) {
    g2p::Syllable s = g2p::split_pinyin(c.syllable);
    EXPECT_EQ(s.initial, c.initial) << c.syllable;
    EXPECT_EQ(s.final, c.final) << c.syllable;
  }
  EXPECT_EQ(g2p::zh_map("iii"), "十");
  EXPECT_EQ(g2p::zh_map("ve"), "月");
  EXPECT_EQ(g2p::zh_map("uen"), "文");
  EXPECT_EQ(g2p::zh_map("xx"), "");
}

TEST(ChineseFrontEnd, SyllablicNasalsHaveAFinal) {
  // 呣 is "m2" in the dictionary: initial m and no final; it is read with the final en.
  EXPECT_EQ(g2p::chinese_front_end("呣"), "ㄇㄣ2");
  EXPECT_EQ(g2p::chinese_front_end("你好"), "ㄋㄧ2ㄏㄠ3");
}

// Words the segmenter tags "x" or "eng" do not reach a Chinese run through g2p, but the
// front end handles them: punctuation stands for itself, white space joins the token
// before it, anything else has no phonemes.
TEST(ChineseFrontEnd, ForeignAndPunctuationTokens) {
  const std::vector<Case> cases = {
      {"你好,世界", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4"},
      {"你好 世界", "ㄋㄧ2ㄏㄠ3 ㄕ十4ㄐㄝ4"},
      {" 你好", "ㄋㄧ2ㄏㄠ3"},
      {"你好ABC", "ㄋㄧ2ㄏㄠ3❓"},
      {"你好，", "ㄋㄧ2ㄏㄠ3❓"},
  };
  for (const Case& c : cases) EXPECT_EQ(g2p::chinese_front_end(c.in), c.out) << c.in;
}

TEST(G2p, ConcurrentFirstUse) {
  const std::string text = "今天天气很好，我们去公园散步吧。Hello ABC 2024";
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = g2p::g2p(text).value_or("error"); });
  for (auto& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, results[0]);
  EXPECT_TRUE(results[0].starts_with("ㄐ阴1ㄊ言1ㄊ言1ㄑㄧ4/ㄏㄣ2ㄏㄠ3,")) << results[0];
}

}  // namespace
