/*
 * Converts between Chinese numerals and numbers in both directions. parse_chinese_number checks
 * every character first, then reads the text either digit by digit or as sections below 万 that the
 * big units multiply. The other way, read_integer splits ASCII digits into groups of four, and
 * read_number appends a fraction through read_digits. These three answer bad input with an empty
 * optional, while read_digits relies on its caller having checked the digits. No state is kept
 * between calls.
 */
#include "tts/g2p/numerals.h"

#include <algorithm>
#include <limits>

namespace quire::tts::g2p {

namespace {

// Ordinary and formal forms share a value. The result for other characters is -1, not 0, because 零
// is a real digit.
int digit_value(char32_t c) {
  switch (c) {
    case U'零':
    case U'〇':
      return 0;
    case U'一':
    case U'壹':
      return 1;
    case U'二':
    case U'贰':
    case U'貳':
    case U'两':
    case U'兩':
      return 2;
    case U'三':
    case U'叁':
    case U'參':
      return 3;
    case U'四':
    case U'肆':
      return 4;
    case U'五':
    case U'伍':
      return 5;
    case U'六':
    case U'陆':
    case U'陸':
      return 6;
    case U'七':
    case U'柒':
      return 7;
    case U'八':
    case U'捌':
      return 8;
    case U'九':
    case U'玖':
      return 9;
    default:
      return -1;
  }
}

// 0 means "not a small unit", so callers can use the result directly as a condition.
std::int64_t small_unit(char32_t c) {
  switch (c) {
    case U'十':
    case U'拾':
      return 10;
    case U'百':
    case U'佰':
      return 100;
    case U'千':
    case U'仟':
      return 1000;
    default:
      return 0;
  }
}

// Units that close a whole section. They are kept apart from small_unit because they multiply
// everything gathered since the last big unit, not just one digit.
std::int64_t big_unit(char32_t c) {
  switch (c) {
    case U'万':
    case U'萬':
      return 10000;
    case U'亿':
    case U'億':
      return 100000000;
    default:
      return 0;
  }
}

// The index is the digit's value, so the order must stay 0 to 9.
constexpr const char* kNumerals[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

}  // namespace

std::optional<std::int32_t> parse_chinese_number(std::u32string_view text) {
  bool negative = false;
  // The sign is removed before the checks below, so a sign with nothing after it is rejected as
  // empty.
  if (!text.empty() && (text[0] == U'正' || text[0] == U'負' || text[0] == U'负')) {
    negative = text[0] != U'正';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;

  // This pass also guarantees that later a character which is neither a digit nor a small unit
  // must be a big unit.
  bool has_unit = false;
  for (char32_t c : text) {
    if (small_unit(c) || big_unit(c))
      has_unit = true;
    else if (digit_value(c) < 0)
      return std::nullopt;
  }

  std::int64_t value = 0;
  // 2^32 lies beyond the int32 range, so stopping there loses no valid value. It also keeps the
  // 64-bit arithmetic far from overflow on long input; the exact range is tested at the end.
  constexpr std::int64_t kLimit = std::int64_t{1} << 32;
  if (!has_unit) {
    // Digit by digit: 二〇二四. 两 is a digit only before a unit or on its own.
    if (text.size() > 1 && text.find_first_of(U"两兩") != std::u32string_view::npos)
      return std::nullopt;
    for (char32_t c : text) {
      value = value * 10 + digit_value(c);
      if (value > kLimit) return std::nullopt;
    }
  } else {
    // Example: 一亿二千万 gives section 1, value 100000000, then section 2000, which 万 turns into
    // 20000000, for a total of 120000000.
    std::int64_t section = 0;
    // The digit still waiting for its unit, or -1 when there is none.
    int digit = -1;
    std::int64_t last_small = 10000;  // the units of a section must fall
    std::int64_t last_big = std::numeric_limits<std::int64_t>::max();
    bool zero_pending = false;
    for (char32_t c : text) {
      if (int d = digit_value(c); d >= 0) {
        // Two digits in a row are not allowed once the text has units, so 一二百 is rejected.
        if (digit >= 0) return std::nullopt;
        if (d == 0) {
          zero_pending = true;
          continue;
        }
        digit = d;
      } else if (std::int64_t u = small_unit(c)) {
        // Units must strictly fall inside a section: 一百二千 fails because 1000 is not below 100.
        if (u >= last_small) return std::nullopt;
        if (digit < 0) {
          // 十 alone at the start of a section stands for 一十.
          if (u != 10 || section != 0 || zero_pending) return std::nullopt;
          digit = 1;
        }
        section += digit * u;
        digit = -1;
        last_small = u;
        zero_pending = false;
      } else {
        std::int64_t big = big_unit(c);
        if (digit >= 0) section += digit;
        digit = -1;
        // A big unit needs something to multiply, and big units must fall too, so a bare 万 and 一万亿
        // are both rejected.
        if (section == 0 || big >= last_big) return std::nullopt;
        value += section * big;
        if (value > kLimit) return std::nullopt;
        section = 0;
        last_small = 10000;
        last_big = big;
        zero_pending = false;
      }
    }
    // The units digit has no unit after it, so it is added here: 一百零一 is 100 + 1.
    if (digit >= 0) section += digit;
    value += section;
  }
  // Negated while still 64 bits wide, so that -2147483648 passes the range check.
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Precondition: only '0' to '9', since each character indexes kNumerals directly.
std::string read_digits(std::string_view digits) {
  std::string out;
  for (char c : digits) out += kNumerals[c - '0'];
  return out;
}

std::optional<std::string> read_integer(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // For all zeros find_first_not_of returns npos, and min turns that into the full size. Leading
  // zeros go before the length check, so they do not count towards the 16 digits.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() > 16) return std::nullopt;
  if (digits.empty()) return std::string("零");

  // Groups of four digits from the right, each read with its unit: 万, 亿, 万亿.
  const std::size_t groups = (digits.size() + 3) / 4;
  // The first group takes what is left over, 1 to 4 digits: 100000 has 6 digits, so 2 groups and a
  // head of "10".
  const std::size_t head = digits.size() - (groups - 1) * 4;
  std::string out;
  bool zero_pending = false;  // a zero group since the last non-zero one
  for (std::size_t g = 0; g < groups; ++g) {
    std::string_view group = g == 0 ? digits.substr(0, head) : digits.substr(head + (g - 1) * 4, 4);
    const std::size_t rank = groups - 1 - g;  // 0 for the units group
    const bool all_zero = group.find_first_not_of('0') == std::string_view::npos;
    if (all_zero) {
      if (!out.empty()) zero_pending = true;
      // The 万 of the top group counts 亿, so 亿 must be written even when its own group is all
      // zeros.
      if (rank == 2 && !out.empty()) out += "亿";  // 一万亿
      continue;
    }
    // 10010 splits into "1" and "0010"; the leading zero of the second group gives the 零 in 一万零一十.
    if (!out.empty() && (zero_pending || group[0] == '0')) out += "零";
    zero_pending = false;
    // One group: 千, 百, 十 and units; a run of zeros inside gives one 零.
    bool inner_zero = false, started = false;
    for (std::size_t k = 0; k < group.size(); ++k) {
      const int d = group[k] - '0';
      const std::size_t pos = group.size() - 1 - k;
      if (d == 0) {
        // Zeros are only noted here and written when a later non-zero digit follows: 1001 gives
        // 一千零一, but 1100 ends without 零.
        if (started) inner_zero = true;
        continue;
      }
      if (inner_zero) out += "零";
      inner_zero = false;
      // 10 to 19 at the head of the number: 十 alone (十五, 十万), else 一十 (一百一十五).
      if (!(pos == 1 && d == 1 && !started && out.empty())) out += kNumerals[d];
      static constexpr const char* kSmall[] = {"", "十", "百", "千"};
      out += kSmall[pos];
      started = true;
    }
    // Indexed by rank. The 16-digit limit allows at most four groups, so a higher limit needs more
    // entries here.
    static constexpr const char* kBig[] = {"", "万", "亿", "万"};
    out += kBig[rank];
  }
  return out;
}

std::optional<std::string> read_number(std::string_view digits) {
  const std::size_t dot = digits.find('.');
  // Without a dot the position is npos and substr takes the whole text. ".5" fails because its
  // whole part is empty.
  std::string_view whole = digits.substr(0, dot);
  auto out = read_integer(whole);
  if (!out) return std::nullopt;
  if (dot != std::string_view::npos) {
    std::string_view fraction = digits.substr(dot + 1);
    // Rejects "1." and a second dot as in "1.2.3", and makes sure read_digits sees digits only.
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    *out += "点";
    *out += read_digits(fraction);
  }
  return out;
}

}  // namespace quire::tts::g2p
