/*
 * Turns mixed Chinese and English text into the speech model's phoneme symbols. convert folds
 * variant characters, rewrites numbers as Chinese numerals, then cuts the text into runs by kind
 * of character and appends what each run yields to one string. Chinese runs are segmented, given
 * pinyin, tone-changed and mapped to symbols; Latin runs go through letter names or eSpeak NG.
 * Numbers must be rewritten before the cut, since their numerals join the Chinese runs beside
 * them. Character positions are carried along so that read_syllables can tie a syllable to its
 * place in the input.
 */
#include "tts/g2p/g2p.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include "tts/g2p/english.h"
#include "tts/g2p/english_symbols.h"
#include "tts/g2p/front_end.h"
#include "tts/g2p/numerals.h"
#include "tts/g2p/pinyin_tables.h"
#include "tts/g2p/polyphones.h"
#include "tts/g2p/segmenter.h"
#include "tts/g2p/tone_sandhi.h"
#include "tts/g2p/utf8.h"

namespace quire::tts::g2p {

namespace {

// Marks that stand as their own phonemes inside a Chinese run's words. It is searched as a
// substring, so a word of several marks matches only if they stand side by side here.
constexpr std::u32string_view kPunctuationText = U";: ,.!?—…\"()“”";
// Characters that open a punctuation run in convert. ASCII marks are absent, so they travel in
// Latin runs.
constexpr std::u32string_view kPunctuationRun =
    U"，。：·？、！《》（）【】〖〗〔〕“”‘’〈〉…—　；．～﹔﹒﹐﹑﹖﹗﹕「」『』―⋯";

// Keys are pinyin parts as split_pinyin spells them, plus tone digits, marks and R. The ideographs
// among the values are symbols, not text to be read.
const std::unordered_map<std::string_view, std::string_view>& zh_table() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"b", "ㄅ"},    {"p", "ㄆ"},    {"m", "ㄇ"},   {"f", "ㄈ"},   {"d", "ㄉ"},    {"t", "ㄊ"},
      {"n", "ㄋ"},    {"l", "ㄌ"},    {"g", "ㄍ"},   {"k", "ㄎ"},   {"h", "ㄏ"},    {"j", "ㄐ"},
      {"q", "ㄑ"},    {"x", "ㄒ"},    {"zh", "ㄓ"},  {"ch", "ㄔ"},  {"sh", "ㄕ"},   {"r", "ㄖ"},
      {"z", "ㄗ"},    {"c", "ㄘ"},    {"s", "ㄙ"},   {"a", "ㄚ"},   {"o", "ㄛ"},    {"e", "ㄜ"},
      {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},  {"ao", "ㄠ"},  {"ou", "ㄡ"},   {"an", "ㄢ"},
      {"en", "ㄣ"},   {"ang", "ㄤ"},  {"eng", "ㄥ"}, {"er", "ㄦ"},  {"i", "ㄧ"},    {"u", "ㄨ"},
      {"v", "ㄩ"},    {"ii", "ㄭ"},   {"iii", "十"}, {"ve", "月"},  {"ia", "压"},   {"ian", "言"},
      {"iang", "阳"}, {"iao", "要"},  {"in", "阴"},  {"ing", "应"}, {"iong", "用"}, {"iou", "又"},
      {"ong", "中"},  {"ua", "穵"},   {"uai", "外"}, {"uan", "万"}, {"uang", "王"}, {"uei", "为"},
      {"uen", "文"},  {"ueng", "瓮"}, {"uo", "我"},  {"van", "元"}, {"vn", "云"},   {"io", "ㄧㄛ"},
      {";", ";"},     {":", ":"},     {",", ","},    {".", "."},    {"!", "!"},     {"?", "?"},
      {"/", "/"},     {"—", "—"},     {"…", "…"},    {"\"", "\""},  {"(", "("},     {")", ")"},
      {"“", "“"},     {"”", "”"},     {" ", " "},    {"1", "1"},    {"2", "2"},     {"3", "3"},
      {"4", "4"},     {"5", "5"},     {"R", "R"}};
  return table;
}

// These words merge their 儿 even when the word's tag or not_erhua would forbid it.
const std::unordered_set<std::u32string_view>& must_erhua() {
  static const std::unordered_set<std::u32string_view> words = {U"小院儿", U"胡同儿", U"范儿",
                                                                U"老汉儿", U"撒欢儿", U"寻老礼儿",
                                                                U"妥妥儿", U"媳妇儿", U"老头儿"};
  return words;
}

// Words whose 儿 stays a syllable of its own. They are matched against the whole word and also
// against its last two characters, so a longer word ending in 女儿 is covered too.
const std::unordered_set<std::u32string_view>& not_erhua() {
  static const std::unordered_set<std::u32string_view> words = {
      U"虐儿",   U"为儿", U"护儿",   U"瞒儿",   U"救儿",   U"替儿",   U"有儿",   U"一儿",
      U"我儿",   U"俺儿", U"妻儿",   U"拐儿",   U"聋儿",   U"乞儿",   U"患儿",   U"幼儿",
      U"孤儿",   U"婴儿", U"婴幼儿", U"连体儿", U"脑瘫儿", U"流浪儿", U"体弱儿", U"混血儿",
      U"蜜雪儿", U"舫儿", U"祖儿",   U"美儿",   U"应采儿", U"可儿",   U"侄儿",   U"孙儿",
      U"侄孙儿", U"女儿", U"男儿",   U"红孩儿", U"花儿",   U"虫儿",   U"马儿",   U"鸟儿",
      U"猪儿",   U"猫儿", U"狗儿",   U"少儿"};
  return words;
}

// Spoken names of the letters; index 0-25 small letters, 26-51 capitals.
constexpr std::array<std::string_view, 52> kLetterNames = {
    "ɐ",        "bˈi",  "sˈi", "dˈi", "ˈi",       "ˈɛf",  "ʤˈi", "ˈAʧ", "ˈI",  "ʤˈA",  "kˈA",
    "ˈɛl",      "ˈɛm",  "ˈɛn", "ˈO",  "pˈi",      "kjˈu", "ˈɑɹ", "ˈɛs", "tˈi", "jˈu",  "vˈi",
    "dˈʌbᵊlju", "ˈɛks", "wˈI", "zˈi", "ˈA",       "bˈi",  "sˈi", "dˈi", "ˈi",  "ˈɛf",  "ʤˈi",
    "ˈAʧ",      "ˈI",   "ʤˈA", "kˈA", "ˈɛl",      "ˈɛm",  "ˈɛn", "ˈO",  "pˈi", "kjˈu", "ˈɑɹ",
    "ˈɛs",      "tˈi",  "jˈu", "vˈi", "dˈʌbᵊlju", "ˈɛks", "wˈI", "zˈi"};

// An empty string is found at position 0 of any set, hence the separate test.
bool contains(std::u32string_view set, std::u32string_view s) {
  return !s.empty() && set.find(s) != std::u32string_view::npos;
}

bool white(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Removes white space by whole code points. It steps back over UTF-8 continuation bytes (10xxxxxx)
// to the lead byte, so the three bytes of U+3000 go together.
void trim_end(std::string& s) {
  while (!s.empty()) {
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    std::size_t j = i;
    if (!white(utf8::next(s, j))) return;
    s.resize(i);
  }
}

std::string trim(std::string s) {
  trim_end(s);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!white(utf8::next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

// Gives exactly one character for each one read. convert relies on this when it maps positions in
// a Chinese run back to the input.
std::u32string map_punctuation(std::u32string_view run) {
  std::u32string out;
  for (char32_t c : run) {
    switch (c) {
      case U'！':
        out += U'!';
        break;
      case U'（':
        out += U'(';
        break;
      case U'）':
        out += U')';
        break;
      case U'，':
      case U'、':
      case U'﹐':
      case U'﹑':
        out += U',';
        break;
      case U'：':
      case U'﹕':
        out += U':';
        break;
      case U'；':
      case U'﹔':
        out += U';';
        break;
      case U'？':
      case U'﹖':
        out += U'?';
        break;
      case U'﹗':
        out += U'!';
        break;
      case U'。':
      case U'．':
      case U'﹒':
        out += U'.';
        break;
      case U'«':
      case U'《':
      case U'「':
      case U'『':
        out += U'“';
        break;
      case U'»':
      case U'》':
      case U'」':
      case U'』':
        out += U'”';
        break;
      // A drawn-out sound and the dash that marks one.
      case U'～':
      case U'―':
        out += U'—';
        break;
      case U'⋯':
        out += U'…';
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Letters, marks, digits and connectors such as "_" count as word characters; hyphens and
// apostrophes do not, so append_latin has to treat them apart.
bool is_word_char(char32_t c) {
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL))
    return true;
  int t = u_charType(u);
  return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK ||
         t == U_DECIMAL_DIGIT_NUMBER || t == U_CONNECTOR_PUNCTUATION;
}

bool ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool ascii_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A compatibility ideograph as its unified ideograph (a one-to-one mapping).
char32_t unified(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  static const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
  if (nfc == nullptr) return c;
  // Four UTF-16 units hold up to two code points outside the basic plane; a longer decomposition
  // sets an error and the character is kept.
  UChar buf[4];
  err = U_ZERO_ERROR;
  int32_t n = unorm2_getRawDecomposition(nfc, static_cast<UChar32>(c), buf, 4, &err);
  if (U_FAILURE(err) || n <= 0) return c;
  UChar32 out;
  int32_t i = 0;
  U16_NEXT(buf, i, n, out);
  // Only a decomposition of exactly one code point is taken, so the text keeps its length. U+F900,
  // for example, becomes U+8C48.
  return i == n ? static_cast<char32_t>(out) : c;
}

// Characters written several ways become the one the rest reads, one for one: full-width
// digits, compatibility ideographs, "．" between digits, "’" inside an English word.
void fold(std::u32string& text) {
  for (char32_t& c : text) {
    if (c >= U'０' && c <= U'９')
      c = U'0' + (c - U'０');
    else if ((c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F))
      c = unified(c);
  }
  // A second pass, because it tests for ASCII digits: in "３．５" the neighbours of the point are "3"
  // and "5" only after the first pass. Starting at 1 and stopping before the last character keeps
  // both neighbours in range, also for empty text.
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == U'．' && ascii_digit(text[i - 1]) && ascii_digit(text[i + 1]))
      text[i] = U'.';
    else if (text[i] == U'’' && ascii_letter(text[i - 1]) && ascii_letter(text[i + 1]))
      text[i] = U'\'';
  }
}

// Returns i itself when no digit stands there, which callers use to detect an empty digit run.
std::size_t digits_end(std::u32string_view t, std::size_t i) {
  while (i < t.size() && ascii_digit(t[i])) ++i;
  return i;
}

// Narrows each character to one byte, so the input must be ASCII; the callers pass digits and a
// decimal point.
std::string ascii(std::u32string_view t) {
  std::string out;
  for (char32_t c : t) out += static_cast<char>(c);
  return out;
}

// A number form at text[i] (a digit, or a minus sign before one), read in Chinese; `end`
// receives the end of the form. Empty when nothing there reads as a number.
std::optional<std::string> read_form(std::u32string_view t, std::size_t i, std::size_t& end) {
  // Stays the character before the whole form, also when i later moves past a sign. Zero stands
  // for the start of the text.
  const char32_t before = i > 0 ? t[i - 1] : 0;
  std::string sign;
  if (!ascii_digit(t[i])) {
    // A minus sign directly before a number, not after a letter or a digit (a range, a name).
    if (i + 1 >= t.size() || !ascii_digit(t[i + 1]) || ascii_digit(before) || ascii_letter(before))
      return std::nullopt;
    sign = "负";
    ++i;
  }
  const std::size_t e1 = digits_end(t, i);
  const char32_t next = e1 < t.size() ? t[e1] : 0;
  auto followed_by_digit = [&](std::size_t k) { return k + 1 < t.size() && ascii_digit(t[k + 1]); };

  // A time h:mm (not part of h:mm:ss).
  if (sign.empty() && e1 - i <= 2 && (next == U':' || next == U'：') && before != U':' &&
      before != U'：') {
    // "9:05" gives h = 9 and m = 5, read 九点零五. "9:05:30" is refused here through more, and its
    // tail "05:30" is refused later because a colon precedes it.
    const std::size_t e2 = digits_end(t, e1 + 1);
    const bool more = e2 < t.size() && (t[e2] == U':' || t[e2] == U'：') && followed_by_digit(e2);
    if (e2 - e1 - 1 == 2 && !more) {
      // One or two digits here and exactly two below, so stoi can neither fail nor overflow.
      const int h = std::stoi(ascii(t.substr(i, e1 - i)));
      const int m = std::stoi(ascii(t.substr(e1 + 1, 2)));
      if (h <= 23 && m <= 59) {
        end = e2;
        // Two o'clock is 两点, not 二点. Full hours add nothing after 点.
        std::string out = h == 2 ? "两" : *read_integer(std::to_string(h));
        out += "点";
        if (m > 0 && m < 10)
          out += "零" + read_digits(std::to_string(m));
        else if (m >= 10)
          out += *read_integer(std::to_string(m));
        return out;
      }
    }
  }
  // A fraction a/b (not part of a date a/b/c).
  if (next == U'/' && before != U'/' && followed_by_digit(e1)) {
    // Chinese names the denominator first: "3/4" becomes 四分之三. A date such as 2024/5/1 is refused
    // through more, and its tail "5/1" through the slash before it. A zero denominator falls
    // through to the plain number.
    const std::size_t e2 = digits_end(t, e1 + 1);
    const bool more = e2 < t.size() && (t[e2] == U'/' || t[e2] == U'.') && followed_by_digit(e2);
    auto num = read_integer(ascii(t.substr(i, e1 - i)));
    auto den = read_integer(ascii(t.substr(e1 + 1, e2 - e1 - 1)));
    if (!more && num && den && *den != "零") {
      end = e2;
      return sign + *den + "分之" + *num;
    }
  }
  // The number itself: digits, thousands separated by commas or not, and a fraction.
  std::string digits = ascii(t.substr(i, e1 - i));
  std::size_t e = e1;
  if (e1 - i <= 3 && next == U',') {
    std::size_t k = e1;
    std::string grouped = digits;
    // Takes a comma only when exactly three digits follow: "1,234,567" grows from 1 to 1234 to
    // 1234567.
    while (k < t.size() && t[k] == U',' && digits_end(t, k + 1) == k + 4) {
      grouped += ascii(t.substr(k + 1, 3));
      k += 4;
    }
    // "1,234,56" ends in an incomplete group, so the commas are not thousands separators and only
    // the 1 is read here.
    const bool ragged = k < t.size() && t[k] == U',' && followed_by_digit(k);
    if (k > e1 && !ragged) {
      digits = grouped;
      e = k;
    }
  }
  // Noted before the fraction is appended, while digits still holds just the integer part.
  const bool whole = e == e1 && digits.size() == 4;
  if (e + 1 < t.size() && t[e] == U'.' && ascii_digit(t[e + 1])) {
    const std::size_t f = digits_end(t, e + 1);
    digits += ascii(t.substr(e, f - e));
    e = f;
  }
  auto reading = read_number(digits);
  // The caller then copies the digits unchanged.
  if (!reading) return std::nullopt;
  const char32_t after = e < t.size() ? t[e] : 0;
  end = e;
  // A year: 1998年 reads digit by digit.
  if (sign.empty() && whole && e == e1 && after == U'年') return read_digits(digits);
  if (after == U'%' || after == U'％') {
    // The percent sign is spoken in front, so it is consumed with the number: "50%" becomes 百分之五十.
    end = e + 1;
    return sign + "百分之" + *reading;
  }
  return sign + *reading;
}

bool minus_sign(char32_t c) {
  return c == U'-' || c == U'−' || c == U'－';
}

// Numbers become Chinese numerals. `sources`, when given, receives the index in `text` of
// each character of the result.
std::u32string rewrite_numbers(std::u32string_view text, std::vector<std::size_t>* sources) {
  std::u32string out;
  std::size_t i = 0;
  // Must run after every append, as it fills the entries added since the last call and so keeps
  // sources as long as out. "12" at index 0 becomes 十二, and both characters get source 0.
  auto from = [&](std::size_t src) {
    if (sources) sources->resize(out.size(), src);
  };
  while (i < text.size()) {
    std::size_t end = i;
    if (ascii_digit(text[i]) || minus_sign(text[i])) {
      if (auto reading = read_form(text, i, end)) {
        out += utf8::decode(*reading);
        from(i);
        i = end;
        continue;
      }
    }
    // Not a number (or too long for one): the character as it is; digits with their
    // fraction whole.
    end = i + 1;
    // Copying the digits together keeps the next round from starting in their middle and reading
    // the tail as a shorter number.
    if (ascii_digit(text[i])) {
      end = digits_end(text, i);
      if (end + 1 < text.size() && text[end] == U'.' && ascii_digit(text[end + 1]))
        end = digits_end(text, end + 1);
    }
    for (; i < end; ++i) {
      out += text[i];
      from(i);
    }
  }
  return out;
}

// Cuts the run into alternating word and non-word pieces. Words are turned into phonemes, while
// pieces that start with a digit, a space or most marks are copied.
void append_latin(std::string& out, std::u32string_view run) {
  std::size_t i = 0;
  while (i < run.size()) {
    bool word = is_word_char(run[i]);
    std::size_t j = i + 1;
    // An apostrophe between letters stays inside the word: don't, it's, McDonald's.
    auto joins = [&](std::size_t k) {
      return word && run[k] == U'\'' && k + 1 < run.size() && is_word_char(run[k + 1]);
    };
    while (j < run.size() && (is_word_char(run[j]) == word || joins(j))) ++j;
    std::u32string_view piece = run.substr(i, j - i);
    i = j;
    char32_t c = piece[0];
    bool starts_word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '\'' || c == '_';
    if (starts_word) {
      char32_t last = utf8::last(out);
      // Keeps a word apart from the mark before it when the text had no space there, as in
      // "yes,no".
      if (last == '!' || last == ',' || last == '.' || last == '?') out += ' ';
      // One to three capitals are spelled out: "USA" takes entries 46, 44 and 26 of kLetterNames,
      // giving jˈuˈɛsˈA. Longer or mixed words are pronounced.
      bool capitals = piece.size() <= 3 && std::all_of(piece.begin(), piece.end(), [](char32_t x) {
                        return x >= 'A' && x <= 'Z';
                      });
      if (capitals) {
        for (char32_t x : piece) out += kLetterNames[26 + (x - 'A')];
      } else {
        std::u32string lower;
        for (char32_t x : piece) lower += static_cast<char32_t>(u_tolower(static_cast<UChar32>(x)));
        // An empty result, as when eSpeak NG could not be set up, leaves the word out without an
        // error.
        out += to_vocabulary(english_to_ipa(utf8::encode(lower)));
      }
    } else {
      // The output may already end in a space put there by the previous run. The piece can become
      // empty here, which is why c was taken from it earlier.
      if (c == U' ' && !out.empty() && out.back() == ' ') {
        while (!piece.empty() && white(piece[0])) piece.remove_prefix(1);
      }
      out += utf8::encode(piece);
    }
  }
}

enum class RunKind { Chinese, Punctuation, Latin, None };

// The order of the tests matters: "·" is below U+0100, so testing for Latin first would keep it
// from opening a punctuation run.
RunKind kind_of(char32_t c) {
  if (utf8::is_han(c)) return RunKind::Chinese;
  if (kPunctuationRun.find(c) != std::u32string_view::npos) return RunKind::Punctuation;
  if (c <= 0xFF) return RunKind::Latin;
  return RunKind::None;
}

// One word of a Chinese run. whitespace is what follows it in the output, either the text's own or
// a "/" between words; without phonemes the token is written as ❓.
struct Token {
  std::string word;
  std::string pos;
  std::string whitespace;
  std::optional<std::string> phonemes;
};

// Joins the parts with "_", splits off R and the tone digits, then looks each piece up. Initials
// {x, empty} with finals {iao3, vanR4} become x_iao3_vanR4, then x_iao_3_van_R_4, and finally
// ㄒ要3元R4.
std::string symbols_of(const std::vector<std::string>& initials,
                       const std::vector<std::string>& finals) {
  std::string joined;
  for (std::size_t i = 0; i < std::max(initials.size(), finals.size()); ++i) {
    for (const std::string* part :
         {i < initials.size() ? &initials[i] : nullptr, i < finals.size() ? &finals[i] : nullptr}) {
      if (part == nullptr || part->empty()) continue;
      if (!joined.empty()) joined += '_';
      joined += *part;
    }
  }
  auto replace_all = [](std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
      s.replace(p, from.size(), to);
  };
  // Must come before the general R rule: g with eR1 becomes er1 instead of e, R, 1. The underscore
  // keeps finals that merely end in e, such as ieR, out of it.
  replace_all(joined, "_eR", "_er");
  replace_all(joined, "R", "_R");
  std::string cut;
  for (char ch : joined) {
    if (ch >= '0' && ch <= '9') cut += '_';
    cut += ch;
  }
  std::string out;
  std::size_t b = 0;
  // Runs at least once, so a word for which no syllable was found yields a single ❓.
  while (true) {
    std::size_t e = cut.find('_', b);
    std::string_view piece =
        std::string_view(cut).substr(b, e == std::string::npos ? std::string::npos : e - b);
    std::string_view sym = zh_map(piece);
    out += sym.empty() ? std::string_view("❓") : sym;
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return out;
}

}  // namespace

// The result points at a string literal, so it stays valid for the life of the program.
std::string_view zh_map(std::string_view part) {
  const auto& t = zh_table();
  auto it = t.find(part);
  return it == t.end() ? std::string_view{} : it->second;
}

Syllable split_pinyin(std::string_view syllable) {
  // With ü written as v, the rest can compare plain bytes: "lü4" becomes "lv4", then l and v4.
  std::string s;
  for (std::size_t i = 0; i < syllable.size();) {
    char32_t c = utf8::next(syllable, i);
    if (c == U'ü')
      s += 'v';
    else
      utf8::append(s, c);
  }
  Syllable out;
  // The two-letter initials go first, as z, c and s are initials themselves. y and w are not
  // initials here, so such syllables keep an empty one and are respelled below.
  if (s.starts_with("zh") || s.starts_with("ch") || s.starts_with("sh")) {
    out.initial = s.substr(0, 2);
  } else if (!s.empty() &&
             std::string_view("bcdfghjklmnpqrstxz").find(s[0]) != std::string_view::npos) {
    out.initial = s.substr(0, 1);
  }
  std::string fin = s.substr(out.initial.size());
  // A syllable without a digit gets tone 5, so "ma" ends as m and a5. Later code counts on a final
  // ending in a digit.
  char tone = '5';
  if (!fin.empty() && fin.back() >= '1' && fin.back() <= '5') {
    tone = fin.back();
    fin.pop_back();
  }
  const std::string& ini = out.initial;
  // After j, q and x a written u stands for ü: "jun1" becomes j and vn1. Doing this before the
  // contraction step keeps it from turning into uen.
  if ((ini == "j" || ini == "q" || ini == "x") && fin.starts_with("u")) {
    fin = "v" + fin.substr(1);
  } else if (ini.empty()) {
    // The longer prefixes must be tested first. Through the bare "y" case "yu" would become "iu",
    // and the contraction step would then make it "iou".
    if (fin.starts_with("yu"))
      fin = "v" + fin.substr(2);
    else if (fin.starts_with("yi"))
      fin = "i" + fin.substr(2);
    else if (fin.starts_with("y"))
      fin = "i" + fin.substr(1);
    else if (fin.starts_with("wu"))
      fin = "u" + fin.substr(2);
    else if (fin.starts_with("w"))
      fin = "u" + fin.substr(1);
  }
  // Syllables the model has no symbols for, as their nearest: the nasal interjections
  // (嗯 n, ng; 呣 m; 噷 hm; 哼 hng) as en or eng, ê (欸) as ie; yo (哟) keeps its io.
  if (fin.size() <= 4) {
    // Both are views into fin and out.initial, so a branch must finish reading them before it
    // changes those strings.
    const std::string_view f = fin, i = ini;
    if (f.empty() && (i == "m" || i == "n")) {
      if (i == "n") out.initial.clear();
      fin = "en";
    } else if (i == "n" && f == "g") {
      out.initial.clear();
      fin = "eng";
    } else if (i == "h" && (f == "m" || f == "ng")) {
      fin = f == "m" ? "en" : "eng";
    } else if (f == "ê") {
      fin = "ie";
    } else if (f == "uong") {  // wong, a spelling of weng
      fin = "ueng";
    }
  }
  // Pinyin shortens these finals after an initial: liu, gui and dun hold iou, uei and uen.
  for (auto [from, to] :
       {std::pair<std::string_view, std::string_view>{"iu", "iou"}, {"ui", "uei"}, {"un", "uen"}}) {
    if (auto p = fin.find(from); p != std::string::npos) fin.replace(p, from.size(), to);
  }
  // The letter i writes three different vowels: ii after z, c, s, iii after zh, ch, sh, r, and
  // plain i elsewhere.
  if (fin == "i") {
    if (ini == "z" || ini == "c" || ini == "s")
      fin = "ii";
    else if (ini == "zh" || ini == "ch" || ini == "sh" || ini == "r")
      fin = "iii";
  }
  fin += tone;
  out.final = std::move(fin);
  return out;
}

std::string chinese_front_end(std::string_view run, std::vector<CharReading>* readings) {
  std::vector<TaggedWord> raw = Segmenter::instance().tag(run);
  // The segmenter's words by character offset. The one-character polyphones are read as
  // their tag in context decides, also inside the unknown words the segmenter builds of
  // single characters (树倒, 很长), whose characters count as words of their own there.
  struct Part {
    std::size_t offset, length;
    std::string_view pos;  // of a one-character polyphone: its tag in context (static text)
  };
  std::vector<Part> parts;
  parts.reserve(raw.size());
  bool unknown_words = false;
  for (std::size_t i = 0, offset = 0; i < raw.size(); ++i) {
    const std::size_t n = utf8::length(raw[i].word);
    parts.push_back({offset, n, {}});
    // Only an unknown word with a polyphone in it needs its characters as words.
    if (!unknown_words && n > 1 && std::string_view(raw[i].pos) == "x")
      for (std::size_t k = 0; k < raw[i].word.size() && !unknown_words;)
        unknown_words = is_polyphone(utf8::next(raw[i].word, k));
    offset += n;
  }
  std::vector<TaggedWord> singles;
  std::vector<std::size_t> single_offsets;
  if (unknown_words) {
    const Segmenter& seg = Segmenter::instance();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const std::u32string w = utf8::decode(raw[i].word);
      if (w.size() > 1 && std::string_view(raw[i].pos) == "x" &&
          std::all_of(w.begin(), w.end(), utf8::is_han)) {
        // Offsets still count from the start of the run, so a character inside a split word fills
        // the right slot of fixed.
        for (std::size_t k = 0; k < w.size(); ++k) {
          std::string c = utf8::encode(std::u32string_view(w).substr(k, 1));
          std::string_view tag = seg.dictionary_tag(c);
          // Inside such a word 得 follows the character it complements (青得, 肿得).
          if (k > 0 && c == "得") tag = "ud";
          singles.push_back({std::move(c), std::string(tag.empty() ? "x" : tag)});
          single_offsets.push_back(parts[i].offset + k);
        }
      } else {
        // Other words are copied whole, so tag_in_context sees the same neighbours around the
        // split ones.
        singles.push_back(raw[i]);
        single_offsets.push_back(parts[i].offset);
      }
    }
  }
  const std::vector<TaggedWord>& context = unknown_words ? singles : raw;
  // One slot for each character of the run; a filled slot holds the reading chosen by context and
  // wins over the character table.
  std::vector<std::optional<std::string_view>> fixed(
      parts.empty() ? 0 : parts.back().offset + parts.back().length);
  for (std::size_t i = 0, p = 0; i < context.size(); ++i) {
    std::size_t k = 0;
    const char32_t c = utf8::next(context[i].word, k);
    // Bytes left over after the first character mean a longer word, which is not treated as a
    // polyphone.
    if (k != context[i].word.size() || !is_polyphone(c)) continue;
    const std::size_t at = unknown_words ? single_offsets[i] : parts[i].offset;
    std::string_view tag = tag_in_context(context, i);
    if (auto r = polyphone_reading(c, tag)) {
      fixed[at] = r->reading;
      while (p < parts.size() && parts[p].offset < at) ++p;
      // The tag is stored only where the segmenter itself had the character as a word. p moves
      // forward only, which works because the offsets ascend.
      if (p < parts.size() && parts[p].offset == at && parts[p].length == 1) parts[p].pos = r->pos;
    }
  }
  // raw is given up here and must not be read afterwards; parts keeps the original word borders.
  // Since offsets are summed from word lengths, the merged words must still cover the run's
  // characters in order.
  std::vector<TaggedWord> words = pre_merge(std::move(raw));
  std::vector<Token> tokens;
  std::size_t offset = 0;      // of the word in the run, in characters
  std::size_t first_part = 0;  // the first part at or after offset
  for (TaggedWord& tw : words) {
    std::u32string w = utf8::decode(tw.word);
    const std::size_t word_offset = offset;
    offset += w.size();
    while (first_part < parts.size() && parts[first_part].offset < word_offset) ++first_part;
    // Set when the word has the length of the segmenter's part at this place; null for a word that
    // the merge passes joined from several parts.
    const Part* alone = first_part < parts.size() && parts[first_part].length == w.size()
                            ? &parts[first_part]
                            : nullptr;
    const std::optional<std::string_view> polyphone =
        w.size() == 1 ? fixed[word_offset] : std::nullopt;
    std::string pos = polyphone && alone ? std::string(alone->pos) : tw.pos;
    // Unknown words of ideographs get the tag X so that they pass the x branch below and receive
    // pinyin.
    if (pos == "x" && std::all_of(w.begin(), w.end(), utf8::is_han))
      pos = "X";
    else if (contains(kPunctuationText, w))
      pos = "x";

    if (pos == "x" || pos == "eng") {
      // White space becomes no token but is attached to the one before it; at the start of the run
      // it is dropped.
      if (std::all_of(w.begin(), w.end(), white)) {
        if (!tokens.empty()) tokens.back().whitespace += tw.word;
        continue;
      }
      Token t{tw.word, pos, "", std::nullopt};
      if (pos == "x" && contains(kPunctuationText, w)) t.phonemes = tw.word;
      tokens.push_back(std::move(t));
      continue;
    }
    // A "/" marks the border between two words, unless the earlier token is x or eng or already
    // has white space after it.
    if (!tokens.empty() && tokens.back().pos != "x" && tokens.back().pos != "eng" &&
        tokens.back().whitespace.empty())
      tokens.back().whitespace = "/";

    // Pinyin: a polyphone by its tag, the phrase dictionary, or, for a word the merge
    // passes built, its parts as the segmenter gave them.
    std::vector<std::string> initials, finals;
    auto add = [&](std::string_view syl) {
      Syllable s = split_pinyin(syl);
      initials.push_back(std::move(s.initial));
      finals.push_back(std::move(s.final));
    };
    auto add_all = [&](std::string_view text) {
      while (true) {
        std::size_t sp = text.find(' ');
        add(text.substr(0, sp));
        if (sp == std::string_view::npos) break;
        text.remove_prefix(sp + 1);
      }
    };
    // Characters from `at` in the run: a polyphone by its tag, else the character table.
    auto add_chars = [&](std::u32string_view chars, std::size_t at) {
      // A character with no reading adds nothing, so finals can end up shorter than the word. The
      // code below checks for this.
      for (std::size_t k = 0; k < chars.size(); ++k) {
        if (fixed[at + k])
          add(*fixed[at + k]);
        else if (auto p = char_pinyin(chars[k]))
          add(*p);
      }
    };
    if (polyphone) {
      add(*polyphone);
    } else if (auto py = phrase_pinyin(tw.word)) {
      add_all(*py);
    } else if (alone) {
      add_chars(w, word_offset);
    } else {
      for (std::size_t k = first_part; k < parts.size() && parts[k].offset < offset; ++k) {
        const Part& part = parts[k];
        std::u32string_view chars =
            std::u32string_view(w).substr(part.offset - word_offset, part.length);
        std::optional<std::string_view> py;
        // A phrase entry is used only with one syllable per character, counted as spaces plus one;
        // otherwise the part is read character by character.
        if (part.length > 1 && (py = phrase_pinyin(utf8::encode(chars))) &&
            static_cast<std::size_t>(std::count(py->begin(), py->end(), ' ')) + 1 == part.length)
          add_all(*py);
        else
          add_chars(chars, part.offset);
      }
    }

    // Tones are changed before 儿 is merged, while it still has its own final.
    finals = modify_tones(tw.word, pos, std::move(finals));

    // 儿
    const std::size_t n = w.size();
    // The merge below accepts 儿 only as er2 or er5.
    if (n > 0 && w[n - 1] == U'儿' && finals.size() >= n && finals[n - 1] == "er1")
      finals[n - 1] = "er2";
    // The merge indexes finals by character, so a count that differs from n forbids it even for
    // the must_erhua words.
    bool stop = (!must_erhua().contains(w) &&
                 (not_erhua().contains(w) || pos == "a" || pos == "j" || pos == "nr")) ||
                finals.size() != n;
    if (!stop && n >= 2 && w[n - 1] == U'儿' &&
        (finals[n - 1] == "er2" || finals[n - 1] == "er5") &&
        !not_erhua().contains(std::u32string_view(w).substr(n - 2))) {
      // R goes between the final and its tone: for 小院儿, van4 becomes vanR4 and the er2 is dropped,
      // leaving two syllables for three characters.
      std::string& prev = finals[n - 2];
      char prev_tone = prev.back();
      prev.pop_back();
      prev += 'R';
      prev += prev_tone;
      finals.pop_back();
      if (initials.size() == n) initials.pop_back();
    }

    if (readings) {
      // finals is shorter than n after a merge, so the merged 儿 gets no entry and its R shows in
      // the syllable before it.
      for (std::size_t k = 0; k < std::min(n, finals.size()); ++k)
        readings->push_back({word_offset + k, {k < initials.size() ? initials[k] : "", finals[k]}});
    }
    tokens.push_back({tw.word, pos, "", symbols_of(initials, finals)});
  }
  std::string out;
  for (const Token& t : tokens) {
    out += t.phonemes ? *t.phonemes : std::string("❓");
    out += t.whitespace;
  }
  return out;
}

namespace {

std::string convert(std::string_view text, std::vector<CharReading>* readings) {
  std::vector<std::size_t> sources;
  std::u32string folded = utf8::decode(text);
  fold(folded);
  std::u32string rewritten = rewrite_numbers(folded, readings ? &sources : nullptr);
  std::string out;
  std::size_t i = 0;
  while (i < rewritten.size()) {
    RunKind kind = kind_of(rewritten[i]);
    // The run grows while the kind stays the same.
    std::size_t j = i + 1;
    // "·" starts a punctuation run but, being Latin-1, continues a Latin one.
    while (j < rewritten.size() &&
           (kind_of(rewritten[j]) == kind || (kind == RunKind::Latin && rewritten[j] <= 0xFF)))
      ++j;
    std::u32string_view run = std::u32string_view(rewritten).substr(i, j - i);
    i = j;
    switch (kind) {
      case RunKind::Chinese: {
        // Chinese symbols are set off by spaces from what surrounds them, without doubling one
        // that is already there.
        if (!out.empty() && out.back() != ' ') out += ' ';
        std::vector<CharReading> local;
        out += chinese_front_end(utf8::encode(map_punctuation(run)), readings ? &local : nullptr);
        // i already stands at the end of the run, so i - run.size() is its start. When readings is
        // null, local stays empty and the loop does not touch it.
        for (CharReading& r : local)
          readings->push_back({sources[i - run.size() + r.index], std::move(r.syllable)});
        out += ' ';
        break;
      }
      case RunKind::Punctuation:
        // Drops the space left by the previous run, so that the mark follows its word directly and
        // the space comes after it.
        trim_end(out);
        out += utf8::encode(map_punctuation(run));
        out += ' ';
        break;
      case RunKind::Latin:
        append_latin(out, run);
        break;
      // Characters of no known kind are left out of the output.
      case RunKind::None:
        break;
    }
  }
  return trim(std::move(out));
}

}  // namespace

// convert reports no errors, so the result holds text, possibly empty.
Result<std::string> g2p(std::string_view text) {
  return convert(text, nullptr);
}

// Takes the same path as g2p and discards the text, so both agree on number readings, polyphones
// and tone changes.
std::vector<CharReading> read_syllables(std::string_view text) {
  std::vector<CharReading> readings;
  (void)convert(text, &readings);
  return readings;
}

}  // namespace quire::tts::g2p
