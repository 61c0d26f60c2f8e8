/*
 * Pins the mapping from phoneme text to model ids: known symbols become their ids, others are
 * dropped, and a 0 is put at both ends.
 */
#include "tts/tokenizer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quire::tts {
namespace {

using Ids = std::vector<int64_t>;

TEST(Tokenize, CasesOfTheVocabulary) {
  struct Case {
    std::string text;
    Ids ids;
  };
  const std::vector<Case> cases = {
      {"", {0, 0}},
      {"❓", {0, 0}},
      {"❓❓\u00A0€", {0, 0}},
      // The tone digits.
      {"12345", {0, 171, 172, 169, 173, 170, 0}},
      {"ma1 ❓ma5", {0, 55, 43, 171, 16, 55, 43, 170, 0}},
      {";:,.!?/—…\"()“” ", {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 0}},
      // The combining tilde on its own, Zhuyin, IPA and the CJK symbols.
      {"\u0303ㄓㄅʨɕŋᵻ月元云", {0, 17, 23, 30, 21, 77, 112, 177, 99, 175, 176, 0}},
      {"ㄭχʎ十压言ʒʔ阳要阴应用又中ˈˌː穵外万ʰ王ʲ为文瓮我",
       {0,   141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154,
        155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 0}},
      // Malformed UTF-8 is skipped like any unknown character.
      {"a\xFF\xC3z", {0, 43, 68, 0}},
  };
  // In the malformed case 0xFF can never start a character, and 0xC3 lacks its continuation byte;
  // the z after it must survive as 68.
  for (const auto& c : cases) EXPECT_EQ(tokenize(c.text), c.ids) << c.text;
}

TEST(Tokenize, VocabularyHasItsSymbolsAndGaps) {
  std::set<int64_t> ids;
  for (char32_t c = 0; c < 0x10000; ++c) {
    // A failed insert means that two characters share an id.
    if (auto id = symbol_id(c)) {
      EXPECT_TRUE(ids.insert(*id).second) << *id;
    }
  }
  EXPECT_EQ(ids.size(), kVocabularySize);
  // 0 is reserved for the pads, so no symbol may map to it; the other numbers are holes inside the
  // range 1 to 177.
  for (int64_t unused : {0, 8, 26, 27, 28, 29, 174}) EXPECT_FALSE(ids.contains(unused)) << unused;
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 177);
}

}  // namespace
}  // namespace quire::tts
