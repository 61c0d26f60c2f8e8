#pragma once
// Text helpers of the script bridge: dates, percent-encoding, charsets, Chinese scripts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/app_error.h"

namespace quire::book_source::script {

// Epoch milliseconds as "yyyy/MM/dd HH:mm" in Asia/Shanghai.
std::string time_format(double epoch_ms);
// Epoch milliseconds in a date pattern (yyyy, MM, dd, HH, mm, ss, SSS, ...) at a fixed
// offset from UTC.
std::string time_format_offset(double epoch_ms, std::string_view pattern, double offset_hours);

// Percent-encodes the text's bytes in `charset` (UTF-8 when empty); the unreserved ASCII
// characters (letters, digits, "-._~") stay, a space becomes %20.
Result<std::string> encode_uri(std::string_view text, std::string_view charset = {});

// Text in another charset to UTF-8, and back. Unmappable input becomes U+FFFD / "?".
Result<std::string> decode_charset(std::string_view bytes, std::string_view charset);
Result<std::string> encode_charset(std::string_view text, std::string_view charset);

// Traditional to simplified Chinese and back.
std::string t2s(std::string_view text);
std::string s2t(std::string_view text);

// Chinese numerals in a text as digits: "第一百二十三章" → "第123章".
std::string to_num_chapter(std::string_view text);

// Makes engine text proper UTF-8: surrogate pairs encoded one by one become one
// character, lone surrogates and malformed bytes become U+FFFD.
std::string to_utf8(std::string_view text);
// True when the text is proper UTF-8 without surrogates.
bool valid_utf8(std::string_view text);
// At most `n` characters of a UTF-8 text.
std::string cut_chars(std::string_view text, std::size_t n);

}  // namespace quire::book_source::script
