/*
 * Pins sample entries of the character and phrase lookups, with std::nullopt for a miss, and
 * checks that a phrase result is a view into the dictionary text, not a copy.
 */
#include "tts/g2p/pinyin_tables.h"

#include <gtest/gtest.h>

namespace g2p = quire::tts::g2p;

namespace {

TEST(PinyinTables, CharacterReadings) {
  struct Case {
    char32_t cp;
    std::optional<std::string_view> reading;
  };
  // Neutral syllables carry no digit here; split_pinyin adds the 5 later, so "ma" ends as the
  // final "a5".
  const std::vector<Case> cases = {
      {U'女', "nü3"},   {U'绿', "lü4"},    {U'吗', "ma"},        {U'了', "le"},
      {U'〇', "ling2"}, {U'中', "zhong1"}, {U'a', std::nullopt}, {U'ガ', std::nullopt},
  };
  // The cast prints the code point in decimal: a failure on 女 shows 22899.
  for (const Case& c : cases)
    EXPECT_EQ(g2p::char_pinyin(c.cp), c.reading) << static_cast<int>(c.cp);
}

TEST(PinyinTables, PhraseDictionary) {
  struct Case {
    std::string word;
    std::optional<std::string_view> pinyin;
  };
  const std::vector<Case> cases = {
      // The hand-made corrections come first and win.
      {"发卡行", "fa4 ka3 hang2"},
      {"嗲", "dia3"},
      {"呗", "bei5"},
      {"不", "bu4"},
      // The general list's changed tones of 一 and 不 are back to the dictionary tones.
      {"一段", "yi1 duan4"},
      {"不怕", "bu4 pa4"},
      {"对不起", "dui4 bu qi3"},
      {"绿色", "lü4 se4"},
      {"我们", "wo3 men"},
      {"", std::nullopt},
      {"不存在的词语甲乙", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(g2p::phrase_pinyin(c.word), c.pinyin) << c.word;
}

TEST(PinyinTables, LookupsPointIntoTheBuiltInText) {
  std::string_view text = g2p::phrase_dictionary_text();
  EXPECT_TRUE(text.starts_with("发卡行 fa4 ka3 hang2\n"));
  auto hit = g2p::phrase_pinyin("世界");
  // Stops here on a miss, since hit is dereferenced below.
  ASSERT_TRUE(hit);
  EXPECT_GE(hit->data(), text.data());
  // One past the last byte, so equality is allowed.
  EXPECT_LE(hit->data() + hit->size(), text.data() + text.size());
}

}  // namespace
