/*
 * Turns the bytes of a response into UTF-8 text. charset_of takes the label from the Content-Type
 * value; decode_body then lets a byte-order mark decide, next the label's row in kLabels, and
 * reads UTF-8 when neither helps. UTF-8 goes through sanitize_utf8, UTF-16 with a mark and the
 * legacy encodings without a branch of their own through ICU in convert. When ICU fails, convert
 * hands the untouched body to sanitize_utf8, so the caller gets text and not an error.
 */
#include "book_source/charset.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include "text/encoding.h"
#include "text/utf8.h"

namespace quire::book_source {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters for bytes from 0x80 up: as negative chars they would be undefined input for
  // std::tolower.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips spaces and tabs only, not line breaks. The result is a view into s and must not outlive
// its bytes.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

using text::kReplacement;

// Every undecodable sequence becomes U+FFFD, whatever the converter's own substitute.
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  // ICU calls in with err already set to the conversion error. Clearing it lets the converter go
  // on after the bad sequence; left set, it would end the whole conversion there.
  static const UChar fffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
}

// Closes the converter on each way out of convert, the early returns included.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// The labels of the Encoding Standard, by decoder: our own decoders for "utf-8",
// "gb18030", "UTF-16LE", "UTF-16BE", "replacement" and "x-user-defined", ICU converters for
// the others.
constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
    {"utf-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"ibm-866", "866 cp866 csibm866 ibm866"},
    {"iso-8859-2",
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"iso-8859-3",
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"iso-8859-4",
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"iso-8859-5",
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 "
     "iso_8859-5:1988"},
    {"iso-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"iso-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
     "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"iso-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
     "iso_8859-8 iso_8859-8:1988 visual csiso88598i iso-8859-8-i logical"},
    {"iso-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"iso-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"iso-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"iso-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"iso-8859-16", "iso-8859-16"},
    {"koi8-r", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"koi8-u", "koi8-ru koi8-u"},
    {"macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
     "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
     "latin5 windows-1254 x-cp1254"},
    {"windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    {"gb18030",
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk gb18030"},
    {"windows-950-2000", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"euc-jp", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"iso-2022-jp", "csiso2022jp iso-2022-jp"},
    {"windows-31j", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"windows-949",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 "
     "ksc_5601 windows-949"},
    {"replacement", "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"UTF-16BE", "unicodefffe utf-16be"},
    {"UTF-16LE", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// The decoder for a Content-Type charset (trimmed, any case), "" when it is no label.
std::string converter_for(std::string_view label) {
  // The labels in kLabels are lower case, so the input has to be lowered before it is compared.
  const std::string l = lower(trim_ascii(label));
  if (l.empty()) return "";
  for (const auto& [name, labels] : kLabels) {
    // Compares whole words of the space-separated list, so "latin1" is not found inside
    // "csisolatin1". At the last word space is npos, and substr takes all that is left.
    std::string_view rest = labels;
    while (!rest.empty()) {
      auto space = rest.find(' ');
      if (rest.substr(0, space) == l) return std::string(name);
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  return "";
}

std::string convert(std::string_view body, const std::string& name) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(name.c_str(), &err));
  // A name that ICU cannot open ends here, with the body read as UTF-8.
  if (U_FAILURE(err)) return sanitize_utf8(body);
  ucnv_setToUCallBack(conv.get(), to_u_replacement, nullptr, nullptr, nullptr, &err);
  // Two UTF-16 units for each byte and 16 to spare, so 10 bytes get room for 36. Should that run
  // out, ICU reports an overflow, which the check after the conversion treats as a failure.
  std::u16string wide(body.size() * 2 + 16, u'\0');
  const char* src = body.data();
  const char* src_end = body.data() + body.size();
  UChar* dst = reinterpret_cast<UChar*>(wide.data());
  UChar* dst_end = dst + wide.size();
  err = U_ZERO_ERROR;
  // The flush argument is true because the whole body is present: a character cut off at the end
  // then reaches the callback instead of being held back for more input.
  ucnv_toUnicode(conv.get(), &dst, dst_end, &src, src_end, nullptr, true, &err);
  if (U_FAILURE(err)) return sanitize_utf8(body);
  wide.resize(static_cast<std::size_t>(dst - reinterpret_cast<UChar*>(wide.data())));
  // A UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four, within the six its
  // two units reserve.
  std::string out(wide.size() * 3 + 4, '\0');
  int32_t len = 0;
  err = U_ZERO_ERROR;
  // An unpaired surrogate is written as U+FFFD here, where the plain u_strToUTF8 would fail.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len,
                     reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                     0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return sanitize_utf8(body);
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  std::size_t pos = 0;
  // Each round starts just past a semicolon, so the media type itself is not searched, and the
  // first charset parameter wins. Since pos has already moved on, the continue statements below
  // cannot loop on one parameter.
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    ++pos;
    auto next = content_type.find(';', pos);
    auto param =
        trim_ascii(content_type.substr(pos, next == std::string_view::npos ? next : next - pos));
    auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower(trim_ascii(param.substr(0, eq))) != "charset") continue;
    auto value = trim_ascii(param.substr(eq + 1));
    // A lone quote is both front and back; without the size test, size() - 2 would wrap around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // The label keeps its case; converter_for lowers it for the lookup.
    return std::string(value);
  }
  return "";
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t need = 0;
    // lo and hi bound the second byte alone; later bytes may be anything from 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      // Below 0xA0 the sequence would be an overlong form; after 0xED, a second byte above 0x9F
      // would encode a surrogate.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      // The same for four bytes: under 0x90 is overlong, and after 0xF4 anything above 0x8F lies
      // beyond U+10FFFF.
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // When the loop stops early, k is the number of bytes that fitted. For E4 BD 41 it stops at k
    // = 2: one U+FFFD is written, i moves on by two, and 41 is read afresh as "A".
    std::size_t k = 1;
    for (; k <= need; ++k) {
      if (i + k >= n) break;
      unsigned char c = byte(i + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
    }
    if (k > need) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      out += kReplacement;  // the maximal valid prefix counts as one error
      i += k;
    }
  }
  return out;
}

std::string decode_body(std::string_view body, std::string_view charset) {
  // The mark is cut off before decoding, or it would stay in the text as U+FEFF.
  if (body.starts_with("\xEF\xBB\xBF")) return sanitize_utf8(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return convert(body.substr(2), "UTF-16LE");
  if (body.starts_with("\xFE\xFF")) return convert(body.substr(2), "UTF-16BE");
  std::string name = converter_for(charset);
  if (name.empty() || name == "utf-8") return sanitize_utf8(body);
  // A body of any length but zero gives a single U+FFFD.
  if (name == "replacement") return body.empty() ? "" : std::string(kReplacement);
  if (name == "x-user-defined") {
    std::string out;
    // The loop variable must be unsigned: as a signed char, 0x80 and up would be negative and pass
    // for ASCII. Here 0x80 gives U+F780 and 0xFF gives U+F7FF.
    for (unsigned char b : body) {
      if (b < 0x80) {
        out += static_cast<char>(b);
      } else {  // U+F780 + (b - 0x80), three bytes
        text::append_utf8(out, 0xF780 + (b - 0x80));
      }
    }
    return out;
  }
  // Bodies labelled gb2312 or gbk come here too, as their labels stand in the gb18030 row.
  if (name == "gb18030" || name == "UTF-16LE" || name == "UTF-16BE") {
    // The Encoding Standard's own decoders (its GB18030 reads 0x80 as the euro sign).
    text::Decoder decoder(name == "gb18030"    ? text::Encoding::Gbk
                          : name == "UTF-16LE" ? text::Encoding::Utf16Le
                                               : text::Encoding::Utf16Be);
    std::string out;
    decoder.decode(body, &out, true);
    return out;
  }
  return convert(body, name);
}

}  // namespace quire::book_source
