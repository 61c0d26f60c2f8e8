#pragma once
// Numbers and Chinese numerals.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quire::tts::g2p {

// The value of a whole number written in Chinese numerals ("一百零一", "二〇二四",
// "负三千"), optionally signed with 正, 負 or 负; empty when the text is not such a number
// or falls outside the signed 32-bit range.
std::optional<std::int32_t> parse_chinese_number(std::u32string_view text);

// The Chinese reading of a whole number of ASCII digits, in groups of four with 万 and
// 亿 ("100000" -> "十万", "10010" -> "一万零一十"); empty when the text is not such a
// number or it is 10^16 or more.
std::optional<std::string> read_integer(std::string_view digits);

// A decimal number such as "2024" or "3.14": the whole part as read_integer, the fraction
// digit by digit after 点 ("三点一四"); empty when read_integer is.
std::optional<std::string> read_number(std::string_view digits);

// Digit by digit: "1998" -> "一九九八".
std::string read_digits(std::string_view digits);

}  // namespace quire::tts::g2p
