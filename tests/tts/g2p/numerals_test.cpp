/*
 * Two conversions that run in opposite directions are pinned down here by tables of inputs and
 * expected results. read_number turns ASCII digits into a Chinese numeral, and
 * parse_chinese_number turns a Chinese numeral into a signed 32-bit value. Both return nullopt for
 * input they do not take as a number, so a refusal can never be mistaken for zero. They are not
 * exact inverses: 2024 is written 二千零二十四, while the parser also takes the digit string 二〇二四.
 */
#include "tts/g2p/numerals.h"

#include <gtest/gtest.h>

#include "tts/g2p/utf8.h"

namespace g2p = quire::tts::g2p;

namespace {

// Digits group by four from the right, and a gap of zeros gives one 零. 13800138000 is
// 138|0013|8000: 一百三十八亿, then 零一十三万 because 0013 starts with zeros, then 八千. A leading ten drops
// its 一 (十五, 十万), but an inner one keeps it (一百一十五).
TEST(ReadNumber, Readings) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The 16-digit limit applies to the integer part only: the fraction of 41 digits below is still
  // read, digit by digit and without rounding. A point needs a digit after it, and full-width
  // digits are refused.
  const std::vector<Case> cases = {
      {"2024", "二千零二十四"},
      {"15", "十五"},
      {"115", "一百一十五"},
      {"0", "零"},
      {"10", "十"},
      {"20", "二十"},
      {"007", "七"},
      {"1001", "一千零一"},
      {"1010", "一千零一十"},
      {"1100", "一千一百"},
      // Groups of four digits with 万 and 亿.
      {"100000", "十万"},
      {"110000", "十一万"},
      {"123456", "十二万三千四百五十六"},
      {"1000000", "一百万"},
      {"10010", "一万零一十"},
      {"100000000", "一亿"},
      {"100010000", "一亿零一万"},
      {"13800138000", "一百三十八亿零一十三万八千"},
      {"1000000000000", "一万亿"},
      {"10000000000001", "十万亿零一"},
      {"1234567890123456", "一千二百三十四万五千六百七十八亿九千零一十二万三千四百五十六"},
      {"9999999999999999", "九千九百九十九万九千九百九十九亿九千九百九十九万九千九百九十九"},
      // Decimals: 点 and every digit of the fraction.
      {"3.14", "三点一四"},
      {"0.5", "零点五"},
      {"12.345", "十二点三四五"},
      {"2.05", "二点零五"},
      {"0.00", "零点零零"},
      {"0." + std::string(40, '0') + "1", "零点" +
                                              [] {
                                                // Built in a loop because std::string's repeat
                                                // constructor takes a single char, while 零 is three
                                                // bytes in UTF-8.
                                                std::string z;
                                                for (int i = 0; i < 40; ++i) z += "零";
                                                return z;
                                              }() +
                                              "一"},
      // 10^16 and more stay as digits.
      {"10000000000000000", std::nullopt},
      {"10000000000000000.5", std::nullopt},
      {std::string(400, '1'), std::nullopt},
      {"１２", std::nullopt},
      {"3.", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(g2p::read_number(c.in), c.out) << c.in;
}

// The whole string must be a number, so 一个 and 第一 are refused although they contain one. Units
// need a digit before them, except a leading 十, and must not rise as in 一十百.
TEST(ParseChineseNumber, WholeNumbers) {
  struct Case {
    std::u32string in;
    std::optional<std::int32_t> value;
  };
  // 二十一亿 is 2100000000 and fits below 2147483647; 二十二亿 does not. The lowest value, -2147483648,
  // has a magnitude that is itself out of range, so the sign has to count in the range check.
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
