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

// The Chinese reading of a decimal number such as "2024" or "3.14" ("二千零二十四",
// "三一角四分"); empty when the text does not parse or the value is 10^16 or more.
std::optional<std::string> read_number(std::string_view digits);

}  // namespace quire::tts::g2p
