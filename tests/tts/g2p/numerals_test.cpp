#include "tts/g2p/numerals.h"

#include <gtest/gtest.h>

#include "tts/g2p/utf8.h"

namespace g2p = quire::tts::g2p;

namespace {

TEST(ReadNumber, Readings) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"2024", "二千零二十四"},
      {"3.14", "三一角四分"},
      {"100000", "一億"},
      {"123456", "一億二萬三千四百五十六"},
      {"0", "零"},
      {"0.00", "零"},
      {"0.5", "五角"},
      {"2.05", "二五分"},
      {"10", "十"},
      {"15", "十五"},
      {"115", "一百一十五"},
      {"1001", "一千零一"},
      {"1010", "一千零一十"},
      {"1100", "一千一百"},
      {"20", "二十"},
      {"007", "七"},
      {"1234567890123456", "一極二載三正四澗五溝六穰七秭八垓九京零一億二萬三千四百五十六"},
      // As a double this is 10^16.
      {"9999999999999999", std::nullopt},
      {"10000000000000000", std::nullopt},
      {"１２", std::nullopt},
      // Too small for a double: x is 0.
      {"0." + std::string(400, '0') + "1", "零"},
      {"1." + std::string(400, '0') + "1", "一"},
      // Too large for a double: above the limit.
      {std::string(400, '1'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(g2p::read_number(c.in), c.out) << c.in;
}

TEST(ParseChineseNumber, WholeNumbers) {
  struct Case {
    std::u32string in;
    std::optional<std::int32_t> value;
  };
  const std::vector<Case> cases = {
      {U"一", 1},
      {U"一百零一", 101},
      {U"十一", 11},
      {U"二十", 20},
      {U"一万零五百", 10500},
      {U"三亿二千万", 320000000},
      {U"二〇二四", 2024},
      {U"两千", 2000},
      {U"两", 2},
      // 两 counts before a unit, not in a string of digits.
      {U"一两", std::nullopt},
      {U"两〇", std::nullopt},
      {U"负三千", -3000},
      {U"負十", -10},
      {U"正五", 5},
      {U"二十一亿", 2100000000},
      {U"二十二亿", std::nullopt},  // beyond the signed 32-bit range
      {U"负二十一亿四千七百四十八万三千六百四十八", -2147483648},
      {U"一个", std::nullopt},
      {U"一天", std::nullopt},
      {U"第一", std::nullopt},
      {U"负", std::nullopt},
      {U"", std::nullopt},
      {U"百十", std::nullopt},
      {U"一十百", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(g2p::parse_chinese_number(c.in), c.value) << g2p::utf8::encode(c.in);
}

}  // namespace
