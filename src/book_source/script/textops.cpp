/*
 * Text conversions for scripts, with ICU doing dates, charsets and the two Chinese scripts, and
 * hand-written code doing UTF-8 and numerals. Functions that take a charset name first ask whether
 * it means UTF-8 and only otherwise open an ICU converter. decode_one is the shared step of the
 * numeral and repair functions; it lets surrogates through, and to_utf8 then joins or replaces
 * them, while valid_utf8 rejects them. ICU formatters and transliterators that are reused are kept
 * per thread, so they need no lock.
 */
#include "book_source/script/textops.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include <unicode/calendar.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

namespace quire::book_source::script {
namespace {

std::string utf8_of(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string format_with(icu::SimpleDateFormat& f, double epoch_ms) {
  icu::UnicodeString out;
  f.format(static_cast<UDate>(epoch_ms), out);
  return utf8_of(out);
}

std::unique_ptr<icu::Transliterator> make_translit(const char* id) {
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> t(
      icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(id), UTRANS_FORWARD, st));
  if (U_FAILURE(st)) return nullptr;
  return t;
}

std::string transliterate(std::string_view text, const char* id) {
  // One transliterator per direction and thread, made on first use. The slot is chosen by the
  // first letter of the id alone, so a third id would share a slot with one of these two.
  thread_local std::unique_ptr<icu::Transliterator> t2s_t, s2t_t;
  auto& t = id[0] == 'T' ? t2s_t : s2t_t;
  if (!t) t = make_translit(id);
  // Without the transliterator the text comes back unchanged. The slot stays empty, so the next
  // call tries again.
  if (!t) return std::string(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  t->transliterate(u);
  return utf8_of(u);
}

// Owns the ICU handle and closes it once. A copy would close it a second time, so it is passed
// around in a unique_ptr.
struct Converter {
  UConverter* c = nullptr;
  ~Converter() {
    if (c) ucnv_close(c);
  }
};

Result<std::unique_ptr<Converter>> open_converter(std::string_view charset) {
  auto cv = std::make_unique<Converter>();
  UErrorCode st = U_ZERO_ERROR;
  cv->c = ucnv_open(std::string(charset).c_str(), &st);
  if (U_FAILURE(st) || !cv->c)
    return fail(AppError::message("不支持的字符集 " + std::string(charset)));
  return cv;
}

// Case, hyphens and underscores are ignored, so "UTF-8" and "utf_8" both match. An empty name
// counts as UTF-8 too.
bool is_utf8_name(std::string_view cs) {
  std::string n;
  for (char c : cs)
    if (c != '-' && c != '_') n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return n.empty() || n == "utf8";
}

// Gives -1 for a character that is no digit, since 0 is a real result. Everyday and formal forms
// are both known.
int digit_of(char32_t c) {
  switch (c) {
    case U'零':
    case U'〇':
      return 0;
    case U'一':
    case U'壹':
      return 1;
    case U'二':
    case U'两':
    case U'贰':
      return 2;
    case U'三':
    case U'叁':
      return 3;
    case U'四':
    case U'肆':
      return 4;
    case U'五':
    case U'伍':
      return 5;
    case U'六':
    case U'陆':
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
  }
  return -1;
}

// Gives 0 for a character that is no unit.
long unit_of(char32_t c) {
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
    case U'万':
    case U'萬':
      return 10000;
    case U'亿':
      return 100000000;
  }
  return 0;
}

// Decodes one UTF-8 sequence at s[i] (surrogates allowed: the engine writes them).
// Returns the length, 0 for a malformed sequence.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xe0) == 0xc0) {
    n = 2;
    cp = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    n = 3;
    cp = c & 0x0f;
  } else if ((c & 0xf8) == 0xf0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed, and the loop below must not read past
  // it.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // Smallest code point allowed for each length, indexed by n, which rejects overlong forms: C0 80
  // decodes to 0, below the 0x80 needed for two bytes.
  static constexpr char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min[n] || cp > 0x10ffff) return 0;
  return n;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace

std::string time_format(double epoch_ms) {
  // Built once per thread, because a SimpleDateFormat must not be used by several threads at once.
  thread_local std::unique_ptr<icu::SimpleDateFormat> f;
  if (!f) {
    UErrorCode st = U_ZERO_ERROR;
    f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("yyyy/MM/dd HH:mm"),
                                                icu::Locale::getRoot(), st);
    f->adoptTimeZone(icu::TimeZone::createTimeZone("Asia/Shanghai"));
  }
  return format_with(*f, epoch_ms);
}

std::string time_format_offset(double epoch_ms, std::string_view pattern, double offset_hours) {
  UErrorCode st = U_ZERO_ERROR;
  icu::SimpleDateFormat f(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), pattern.size())),
      icu::Locale::getRoot(), st);
  if (U_FAILURE(st)) return "";
  // Rounded to whole milliseconds; an offset of 5.5 hours becomes 19800000.
  auto offset_ms = static_cast<int32_t>(std::lround(offset_hours * 3600000.0));
  // The formatter takes ownership of the zone, so it is not deleted here.
  f.adoptTimeZone(new icu::SimpleTimeZone(offset_ms, icu::UnicodeString("GMT")));
  return format_with(f, epoch_ms);
}

Result<std::string> encode_uri(std::string_view text, std::string_view charset) {
  std::string bytes;
  if (is_utf8_name(charset)) {
    bytes = std::string(text);
  } else {
    auto b = encode_charset(text, charset);
    if (!b) return fail(b.error());
    bytes = std::move(*b);
  }
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Room for the worst case, in which each byte becomes three characters.
  out.reserve(bytes.size() * 3);
  // The bytes must be unsigned: a negative char would give a negative index into hex. The byte E4
  // becomes "%E4".
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<std::string> decode_charset(std::string_view bytes, std::string_view charset) {
  // UTF-8 input skips ICU and is repaired instead, so this path cannot fail.
  if (is_utf8_name(charset)) return to_utf8(bytes);
  auto cv = open_converter(charset);
  if (!cv) return fail(cv.error());
  UErrorCode st = U_ZERO_ERROR;
  icu::UnicodeString u(bytes.data(), static_cast<int32_t>(bytes.size()), (*cv)->c, st);
  if (U_FAILURE(st)) return fail(AppError::message("无法按 " + std::string(charset) + " 解码"));
  return utf8_of(u);
}

Result<std::string> encode_charset(std::string_view text, std::string_view charset) {
  if (is_utf8_name(charset)) return std::string(text);
  auto cv = open_converter(charset);
  if (!cv) return fail(cv.error());
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  UErrorCode st = U_ZERO_ERROR;
  // The first call has no buffer and only measures. ICU reports that as an overflow error, so the
  // status is reset before the real call.
  int32_t need = u.extract(nullptr, 0, (*cv)->c, st);
  std::string out(static_cast<std::size_t>(need), '\0');
  st = U_ZERO_ERROR;
  u.extract(out.data(), need, (*cv)->c, st);
  // The buffer has exactly the measured size with no room for a terminator, so the not-terminated
  // warning is expected.
  if (U_FAILURE(st) && st != U_STRING_NOT_TERMINATED_WARNING)
    return fail(AppError::message("无法按 " + std::string(charset) + " 编码"));
  return out;
}

std::string t2s(std::string_view text) {
  return transliterate(text, "Traditional-Simplified");
}
std::string s2t(std::string_view text) {
  return transliterate(text, "Simplified-Traditional");
}

// Copies the text through and replaces each run of numerals. A run with a unit is computed as a
// number; a run of digits alone is spelled out digit by digit, so 二〇二四 gives 2024.
std::string to_num_chapter(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t n = decode_one(text, i, cp);
    if (n == 0) {
      out += text[i++];
      continue;
    }
    if (digit_of(cp) < 0 && unit_of(cp) == 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    // A run of numerals: sections below 10^4 and 10^8 are summed, units multiply.
    long long total = 0, section = 0, digit = -1;
    bool any_unit = false;
    std::string digits_only;
    std::size_t j = i;
    while (j < text.size()) {
      char32_t c2;
      std::size_t m = decode_one(text, j, c2);
      // A malformed byte ends the run; the outer loop then copies it as it is.
      if (m == 0) break;
      int d = digit_of(c2);
      long u = unit_of(c2);
      if (d < 0 && u == 0) break;
      if (d >= 0) {
        // A later digit replaces a waiting one, which is how the zero in 一百零五 drops out and the
        // result is 105.
        digit = d;
        digits_only += static_cast<char>('0' + d);
      } else {
        any_unit = true;
        // A large unit multiplies what was gathered so far. For 三万五千, section is 3 at 万, total
        // becomes 30000, and the 5000 gathered afterwards is added at the end.
        if (u >= 10000) {
          section += digit < 0 ? 0 : digit;
          total = (total + section) * u;
          section = 0;
        } else {
          // A small unit with no digit before it counts once: 十五 is 10 + 5.
          section += (digit < 0 ? 1 : digit) * u;
        }
        digit = -1;
      }
      j += m;
    }
    if (any_unit) {
      total += section + (digit < 0 ? 0 : digit);
      out += std::to_string(total);
    } else {
      out += digits_only;  // 一二三 read digit by digit
    }
    // The character at i was a numeral, so j is past i and the loop moves on.
    i = j;
  }
  return out;
}

std::string to_utf8(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t n = decode_one(s, i, cp);
    if (n == 0) {
      // One replacement character per bad byte, resuming at the very next byte so that a valid
      // sequence after it is kept.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // A high surrogate is joined with a low one right behind it: D83D and DE00 give 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600.
    if (cp >= 0xd800 && cp <= 0xdbff) {
      char32_t lo;
      std::size_t m = i + n < s.size() ? decode_one(s, i + n, lo) : 0;
      if (m && lo >= 0xdc00 && lo <= 0xdfff) {
        append_utf8(out, 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00));
        i += n + m;
        continue;
      }
      // Only the lone high half is consumed; whatever follows is decoded in the next round.
      out += "\xEF\xBF\xBD";
    } else if (cp >= 0xdc00 && cp <= 0xdfff) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t w;
      // Copied with memcpy since p + i may be unaligned. The mask tests the top bit of all eight
      // bytes at once.
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xc2 && c <= 0xdf) {
      if (i + 1 >= n || (p[i + 1] & 0xc0) != 0x80) return false;
      i += 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      if (i + 2 >= n || (p[i + 1] & 0xc0) != 0x80 || (p[i + 2] & 0xc0) != 0x80) return false;
      unsigned char c1 = p[i + 1];
      if (c == 0xe0 && c1 < 0xa0) return false;   // overlong
      if (c == 0xed && c1 >= 0xa0) return false;  // a surrogate
      i += 3;
    } else if (c >= 0xf0 && c <= 0xf4) {
      if (i + 3 >= n || (p[i + 1] & 0xc0) != 0x80 || (p[i + 2] & 0xc0) != 0x80 ||
          (p[i + 3] & 0xc0) != 0x80)
        return false;
      unsigned char c1 = p[i + 1];
      // Below 90 the sequence is overlong; after F4, a second byte from 90 up would pass U+10FFFF.
      if (c == 0xf0 && c1 < 0x90) return false;
      if (c == 0xf4 && c1 >= 0x90) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// Counts code points by lead byte and does not check the sequences. With n = 2, "第1章" is cut after
// 3 + 1 bytes.
std::string cut_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : 4;
    // The limit keeps a truncated last sequence from moving i past the end.
    i = std::min(text.size(), i + len);
    ++count;
  }
  return std::string(text.substr(0, i));
}

}  // namespace quire::book_source::script
