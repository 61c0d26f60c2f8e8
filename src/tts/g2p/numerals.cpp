#include "tts/g2p/numerals.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quire::tts::g2p {

namespace {

int digit_value(char32_t c) {
  switch (c) {
    case U'零': case U'〇': return 0;
    case U'一': case U'壹': return 1;
    case U'二': case U'贰': case U'貳': case U'两': case U'兩': return 2;
    case U'三': case U'叁': case U'參': return 3;
    case U'四': case U'肆': return 4;
    case U'五': case U'伍': return 5;
    case U'六': case U'陆': case U'陸': return 6;
    case U'七': case U'柒': return 7;
    case U'八': case U'捌': return 8;
    case U'九': case U'玖': return 9;
    default: return -1;
  }
}

std::int64_t small_unit(char32_t c) {
  switch (c) {
    case U'十': case U'拾': return 10;
    case U'百': case U'佰': return 100;
    case U'千': case U'仟': return 1000;
    default: return 0;
  }
}

std::int64_t big_unit(char32_t c) {
  switch (c) {
    case U'万': case U'萬': return 10000;
    case U'亿': case U'億': return 100000000;
    default: return 0;
  }
}

constexpr const char* kNumerals[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// The units of the positions 2 to 15.
constexpr const char* kUnits[] = {"百", "千", "萬", "億", "兆", "京", "垓",
                                  "秭", "穰", "溝", "澗", "正", "載", "極"};

}  // namespace

std::optional<std::int32_t> parse_chinese_number(std::u32string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == U'正' || text[0] == U'負' || text[0] == U'负')) {
    negative = text[0] != U'正';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;

  bool has_unit = false;
  for (char32_t c : text) {
    if (small_unit(c) || big_unit(c)) has_unit = true;
    else if (digit_value(c) < 0) return std::nullopt;
  }

  std::int64_t value = 0;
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
    std::int64_t section = 0;
    int digit = -1;
    std::int64_t last_small = 10000;  // the units of a section must fall
    std::int64_t last_big = std::numeric_limits<std::int64_t>::max();
    bool zero_pending = false;
    for (char32_t c : text) {
      if (int d = digit_value(c); d >= 0) {
        if (digit >= 0) return std::nullopt;
        if (d == 0) {
          zero_pending = true;
          continue;
        }
        digit = d;
      } else if (std::int64_t u = small_unit(c)) {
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
        if (section == 0 || big >= last_big) return std::nullopt;
        value += section * big;
        if (value > kLimit) return std::nullopt;
        section = 0;
        last_small = 10000;
        last_big = big;
        zero_pending = false;
      }
    }
    if (digit >= 0) section += digit;
    value += section;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::string> read_number(std::string_view digits) {
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || c == '.')) return std::nullopt;
  double x = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), x);
  if (ptr != digits.data() + digits.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Out of range: too large when the whole part has a non-zero digit, else too small.
    if (digits.substr(0, digits.find('.')).find_first_not_of('0') != std::string_view::npos)
      return std::nullopt;
    x = 0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (x >= 1e16) return std::nullopt;

  auto n = static_cast<std::uint64_t>(x);
  std::string out;
  int below = -1;  // the digit of the position under the current one
  std::uint64_t rest = n;
  for (int pos = 0; rest > 0; ++pos, rest /= 10) {
    int d = static_cast<int>(rest % 10);
    if (d != 0) {
      std::string piece;
      if (pos == 0) piece = kNumerals[d];
      else if (pos == 1) piece = n < 20 ? std::string("十") : std::string(kNumerals[d]) + "十";
      else piece = std::string(kNumerals[d]) + kUnits[pos - 2];
      if (below == 0 && !out.empty()) out.insert(0, "零");
      out.insert(0, piece);
    }
    below = d;
  }

  auto f = static_cast<long long>(std::round((x - static_cast<double>(n)) * 100)) % 100;
  if (f >= 10) {
    out += kNumerals[f / 10];
    out += "角";
    if (f % 10 != 0) {
      out += kNumerals[f % 10];
      out += "分";
    }
  } else if (f >= 1) {
    out += kNumerals[f];
    out += "分";
  } else if (n == 0) {
    out = "零";
  }
  return out;
}

}  // namespace quire::tts::g2p
