// What a listener hears: numbers, punctuation, rare characters, particles, polyphones,
// interjections and English words, each group a table of cases with the reading a
// native speaker gives.
#include <gtest/gtest.h>

#include <set>

#include "marked.h"
#include "tts/g2p/english.h"
#include "tts/g2p/english_symbols.h"
#include "tts/g2p/g2p.h"
#include "tts/g2p/pinyin_tables.h"
#include "tts/tokenizer.h"

namespace g2p = quire::tts::g2p;
using g2p::testing::check;

namespace {

// A failed conversion becomes "error", which equals none of the phoneme strings written out in the
// tables, so it shows up as a mismatch.
std::string run(std::string_view text) {
  return g2p::g2p(text).value_or("error");
}

// The meaning of out depends on the test: Chinese text to be converted as well in NumberForms,
// finished phonemes in the tables for pauses and single words, and rewritten English symbols for
// to_vocabulary.
struct Case {
  std::string in, out;
};

// Marked texts: every marked character must be read as marked.
void expect_readings(const std::vector<std::string>& cases) {
  // check removes the marks before reading, so they cannot influence the result. Comparing with ""
  // makes a failure print the wanted and the actual syllables.
  for (const std::string& c : cases) EXPECT_EQ(check(c), "") << c;
}

// The refusals mark the limits of each form: a minus after a letter or digit is no sign, thousands
// groups need one to three digits and then exactly three, a year has four digits, an hour of 25 is
// no time, and a denominator of 0 is no fraction.
TEST(Readings, NumberForms) {
  // Each input reads as the Chinese text beside it.
  const std::vector<Case> cases = {
      {"-5", "负五"},
      {"气温-5度", "气温负五度"},
      {"−3.5", "负三点五"},
      {"50%", "百分之五十"},
      {"３．５％", "百分之三点五"},
      {"-5%", "负百分之五"},
      {"1,000", "一千"},
      {"1,234,567元", "一百二十三万四千五百六十七元"},
      {"1,000.5", "一千点五"},
      {"1998年", "一九九八年"},
      {"2005年", "二零零五年"},
      {"2/3", "三分之二"},
      {"1/100", "一百分之一"},
      {"12:30", "十二点三十"},
      {"2:05", "两点零五"},
      {"8：00", "八点"},
      {"１２３", "一百二十三"},
      // Forms that do not match stay on the general path.
      {"COVID-19", "COVID-十九"},
      {"1-2", "一-二"},
      {"2024/1/15", "二千零二十四/一/十五"},
      {"12:30:45", "十二:三十:四十五"},
      {"25:30", "二十五:三十"},
      {"1,00", "一,零"},
      {"12345,678", "一万二千三百四十五,六百七十八"},
      {"19980年", "一万九千九百八十年"},
      {"3.5年", "三点五年"},
      {"3/0", "三/零"},
  };
  // Both sides go through the whole chain, so this shows only that the two texts sound alike, not
  // which syllables they have.
  for (const Case& c : cases) EXPECT_EQ(run(c.in), run(c.out)) << c.in;
  // These pin the syllables themselves and their positions. Each syllable of a number must carry
  // an index inside the original digits: the five of 12:30 must fall on code points 0 to 4 of the
  // plain text.
  expect_readings(
      {"[1998]{yi1 jiu3 jiu3 ba1}年", "[12:30]{shi2 er4 dian3 san1 shi2}", "[-5]{fu4 wu3}度"});
}

// Width and shape variants end up as one common mark, so ﹔ and ； both give ";" and corner brackets
// become curly quotes. The expected strings also fix the spacing: a space follows an opening
// quote, and a mark that has a word after it.
TEST(Readings, PausesAreKept) {
  const std::vector<Case> cases = {
      {"你好；世界", "ㄋㄧ2ㄏㄠ3; ㄕ十4ㄐㄝ4"},
      {"好．", "ㄏㄠ3."},
      {"好﹒", "ㄏㄠ3."},
      {"好﹔走", "ㄏㄠ3; ㄗㄡ3"},
      {"好～", "ㄏㄠ3—"},
      {"好﹐走", "ㄏㄠ3, ㄗㄡ3"},
      {"「好」", "“ ㄏㄠ3”"},
      {"『好』", "“ ㄏㄠ3”"},
      {"好⋯", "ㄏㄠ3…"},
      {"好―", "ㄏㄠ3—"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.in), c.out) << c.in;
}

TEST(Readings, RareCharacters) {
  expect_readings({
      "二〇{ling2}二四年",
      "刘䶮{yan3}",  // Extension A
      "𨭎{xi3}",     // Extension B
      "丽{li4}",     // U+2F800, a compatibility ideograph of 丽
      "隣{lin2}居",  // U+F9F1, a compatibility ideograph of 隣
      "[１２]{shi2 er4}个",
  });
  // The marks above are compared with read_syllables; this sends a rare character through the
  // complete g2p call.
  EXPECT_NE(run("䶮"), "");
}

// The same characters 的, 地 and 得 have a full tone inside words and a neutral one as particles. A
// mark without a digit means neutral, since split_pinyin gives such a syllable tone 5.
TEST(Readings, ParticlesOnlyWhereTheyAreParticles) {
  expect_readings({
      "他的目的{di4}",
      "天地{di4}",
      "土地{di4}",
      "大地{di4}",
      "拾得{de2}",
      "我的{de}书",
      "他慢慢地{de}走",
      "他跑得{de}很快",
  });
}

// Many characters appear in contexts that need different readings, so a rule that simply prefers
// one of them fails elsewhere: 得 is dei3 in 我得走了, de2 in 他得了一场病 and neutral in 他跑得很快. When
// changing a rule, expect the opposite case to break first.
TEST(Readings, PolyphonesByPartOfSpeech) {
  expect_readings({
      "三只{zhi1}猫",        "他只{zhi3}是笑",    "这只{zhi1}狗",         "他倒{dao4}是不怕",
      "树倒{dao3}了",        "他倒{dao4}也老实",  "我为{wei4}你高兴",     "他被称为{wei2}英雄",
      "我得{dei3}走了",      "他得{de2}了一场病", "他跑得{de}很快",       "倒在地{di4}上",
      "他慢慢地{de}走",      "他看着{zhe}我",     "孩子睡着{zhao2}了",    "他吃了{le}饭",
      "这活他干得了{liao3}", "头发很长{chang2}",  "树上长{zhang3}着果子", "他还{hai2}在",
      "我还{huan2}给你",     "你行{xing2}吗",     "两行{hang2}字",        "箱子很重{zhong4}",
      "重{chong2}写",        "他便{bian4}走了",   "你和{he2}我",          "大家都{dou1}来了",
      "我要{yao4}回家",      "你应{ying1}早些来", "他应{ying4}了一声",    "人很少{shao3}",
      "这种{zhong3}人",      "他种{zhong4}花",    "更{geng4}好",          "打更{geng1}",
      "温度降{jiang4}了",    "他藏{cang2}起来",   "他乐{le4}了",          "看{kan4}书",
      "调{tiao2}一下",       "和{huo2}面",
  });
}

TEST(Readings, SyllablesWithoutTheirOwnSymbols) {
  struct SCase {
    std::string syllable, initial, final;
  };
  // The nearest symbols: ㄧㄛ for yo, ㄥ for the velar nasal, ㄣ for n and m, ㄝ for ê.
  const std::vector<SCase> cases = {
      {"yo1", "", "io1"}, {"ng4", "", "eng4"},  {"n2", "", "en2"}, {"m2", "m", "en2"},
      {"hm", "h", "en5"}, {"hng", "h", "eng5"}, {"ê2", "", "ie2"},
  };
  for (const SCase& c : cases) {
    g2p::Syllable s = g2p::split_pinyin(c.syllable);
    EXPECT_EQ(s.initial + " " + s.final, c.initial + " " + c.final) << c.syllable;
  }
  // The same syllables reached from the characters, so the dictionary entry and the symbol mapping
  // are tested together.
  const std::vector<Case> words = {
      {"哟", "ㄧㄛ5"},
      {"嗯", "ㄥ4"},
      {"呣", "ㄇㄣ2"},
      {"哼", "ㄏㄥ1"},
  };
  for (const Case& c : words) EXPECT_EQ(g2p::chinese_front_end(c.in), c.out) << c.in;
}

// Every syllable of both tables becomes symbols of the vocabulary.
TEST(Readings, EverySyllableHasSymbols) {
  // A set, because the tables repeat the same syllables many times and one check of each is
  // enough.
  std::set<std::string> syllables;
  std::string_view text = g2p::phrase_dictionary_text();
  for (std::size_t b = 0; b < text.size();) {
    std::size_t e = text.find('\n', b);
    if (e == std::string_view::npos) e = text.size();
    std::string_view line = text.substr(b, e - b);
    b = e + 1;
    // Starting at the first space skips the word itself: "发卡行 fa4 ka3 hang2" yields fa4, ka3 and
    // hang2. The last syllable has no space after it, and npos as the length takes the rest of the
    // line.
    for (std::size_t p = line.find(' '); p != std::string_view::npos;) {
      std::size_t q = line.find(' ', p + 1);
      syllables.emplace(line.substr(p + 1, q == std::string_view::npos ? q : q - p - 1));
      p = q;
    }
  }
  // The range also takes in the compatibility ideographs at U+F900 and U+2F800. Code points
  // without a reading are skipped.
  for (char32_t c = 0x3400; c < 0x32000; ++c)
    if (auto p = g2p::char_pinyin(c)) syllables.emplace(*p);
  std::vector<std::string> missing;
  for (const std::string& syl : syllables) {
    if (syl.empty()) continue;
    g2p::Syllable s = g2p::split_pinyin(syl);
    // The last character of a final is its tone digit, which zh_map does not take: zhong1 is
    // looked up as "zh" and "ong". An empty initial is normal, as in er2, and needs no symbol.
    for (const std::string& part : {s.initial, s.final.substr(0, s.final.size() - 1)})
      if (!part.empty() && g2p::zh_map(part).empty()) missing.push_back(syl);
  }
  // The message is evaluated only on failure, when the list has an element, so front() is never
  // called on an empty vector.
  EXPECT_TRUE(missing.empty()) << missing.size() << " syllables, the first " << missing.front();
}

TEST(Readings, EnglishTheModelCanSay) {
  const std::vector<Case> cases = {
      {"pˈɑːɾɚ", "pˈɑːɾəɹ"}, {"bˈɝd", "bˈɜɹd"}, {"bˈʌʔn̩", "bˈʌʔᵊn"},
      {"ˈæsɪnɬ", "ˈæsɪnl"},  {"ʍɛn", "wɛn"},    {"həlˈoʊ", "həlˈoʊ"},
  };
  for (const Case& c : cases) EXPECT_EQ(g2p::to_vocabulary(c.in), c.out) << c.in;

  EXPECT_TRUE(run("Potter").ends_with("əɹ")) << run("Potter");
  EXPECT_TRUE(run("water").ends_with("əɹ")) << run("water");
  EXPECT_TRUE(run("Dr.").ends_with("əɹ.")) << run("Dr.");
  // Contractions and possessives stay one word.
  for (std::string word : {"don't", "it's", "I'm", "McDonald's"}) {
    // The reference is made from the lower-case word. tolower needs the unsigned char cast,
    // because a negative argument other than EOF is undefined.
    std::string lower;
    for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Splitting at the apostrophe would convert the parts separately and give a different string
    // from the whole word.
    EXPECT_EQ(run(word), g2p::to_vocabulary(g2p::english_to_ipa(lower))) << word;
  }
  EXPECT_EQ(run("don’t"), run("don't"));
  // "tˈiː" is the name of the letter T, which would be heard if the t after the apostrophe were
  // read alone.
  EXPECT_EQ(run("don't").find("tˈiː"), std::string::npos) << run("don't");

  // Every symbol of these readings is in the vocabulary.
  for (std::string_view text : {"Harry Potter drank water with Dr. Smith",
                                "the bird heard a button", "Hello world, don't worry"}) {
    // Decoded first because many symbols take several bytes. Spaces and stress marks need an id as
    // well.
    for (char32_t c : g2p::utf8::decode(run(text)))
      EXPECT_TRUE(quire::tts::symbol_id(c).has_value())
          << text << ": " << g2p::utf8::encode(std::u32string(1, c));
  }
}

}  // namespace
