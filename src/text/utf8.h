#pragma once
// UTF-8 stepping helpers shared by the text functions.
#include <cstddef>
#include <string>
#include <string_view>

namespace quire::text {

// U+FFFD, what an undecodable sequence or a character that may not be shown becomes.
inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one code point at `pos` and advances `pos`. A malformed sequence yields U+FFFD
// and advances over its maximal subpart (at least one byte), as the WHATWG decoder does.
// Sets `bad` when the sequence was malformed (when `bad` is given).
char32_t decode_utf8_step(std::string_view s, std::size_t& pos, bool* bad = nullptr);

// Appends the UTF-8 form of `c` (a scalar value) to `out`.
void append_utf8(std::string& out, char32_t c);

// `s` with every malformed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

}  // namespace quire::text

namespace quire::text {

// `s` without the Unicode White_Space characters at its start and end (U+3000 included).
std::string_view trim_white_space(std::string_view s);

}  // namespace quire::text
