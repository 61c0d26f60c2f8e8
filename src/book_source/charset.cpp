#include "book_source/charset.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include "text/encoding.h"

namespace quire::book_source {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Every undecodable sequence becomes U+FFFD, whatever the converter's own substitute.
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  static const UChar fffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// The ICU converter name for a label of the WHATWG Encoding Standard, "utf-8" for UTF-8,
// "" when the label is unknown.
std::string converter_for(std::string_view label) {
  std::string l = lower(trim_ascii(label));
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"utf-8", "utf-8"},
      {"utf8", "utf-8"},
      {"unicode-1-1-utf-8", "utf-8"},
      {"gbk", "gb18030"},
      {"gb2312", "gb18030"},
      {"x-gbk", "gb18030"},
      {"chinese", "gb18030"},
      {"csgb2312", "gb18030"},
      {"gb_2312", "gb18030"},
      {"gb_2312-80", "gb18030"},
      {"iso-ir-58", "gb18030"},
      {"csiso58gb231280", "gb18030"},
      {"gb18030", "gb18030"},
      {"big5", "windows-950-2000"},
      {"big5-hkscs", "big5-hkscs"},
      {"x-x-big5", "windows-950-2000"},
      {"cn-big5", "windows-950-2000"},
      {"utf-16", "UTF-16LE"},
      {"utf-16le", "UTF-16LE"},
      {"utf-16be", "UTF-16BE"},
      {"iso-8859-1", "windows-1252"},
      {"latin1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"ascii", "windows-1252"},
      {"windows-1252", "windows-1252"},
      {"shift_jis", "windows-31j"},
      {"euc-jp", "euc-jp"},
      {"euc-kr", "windows-949"},
  };
  for (const auto& [name, conv] : table) {
    if (l == name) return std::string(conv);
  }
  if (l.empty()) return "";
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> probe(ucnv_open(l.c_str(), &err));
  return U_SUCCESS(err) ? l : "";
}

std::string convert(std::string_view body, const std::string& name) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(name.c_str(), &err));
  if (U_FAILURE(err)) return sanitize_utf8(body);
  ucnv_setToUCallBack(conv.get(), to_u_replacement, nullptr, nullptr, nullptr, &err);
  std::u16string wide(body.size() * 2 + 16, u'\0');
  const char* src = body.data();
  const char* src_end = body.data() + body.size();
  UChar* dst = reinterpret_cast<UChar*>(wide.data());
  UChar* dst_end = dst + wide.size();
  err = U_ZERO_ERROR;
  ucnv_toUnicode(conv.get(), &dst, dst_end, &src, src_end, nullptr, true, &err);
  if (U_FAILURE(err)) return sanitize_utf8(body);
  wide.resize(static_cast<std::size_t>(dst - reinterpret_cast<UChar*>(wide.data())));
  std::string out(wide.size() * 3 + 4, '\0');
  int32_t len = 0;
  err = U_ZERO_ERROR;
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
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    ++pos;
    auto next = content_type.find(';', pos);
    auto param =
        trim_ascii(content_type.substr(pos, next == std::string_view::npos ? next : next - pos));
    auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower(trim_ascii(param.substr(0, eq))) != "charset") continue;
    auto value = trim_ascii(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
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
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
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
  if (body.starts_with("\xEF\xBB\xBF")) return sanitize_utf8(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return convert(body.substr(2), "UTF-16LE");
  if (body.starts_with("\xFE\xFF")) return convert(body.substr(2), "UTF-16BE");
  std::string name = converter_for(charset);
  if (name.empty() || name == "utf-8") return sanitize_utf8(body);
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
