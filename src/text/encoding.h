#pragma once
// Text decoders of the WHATWG Encoding Standard for the encodings novels come in:
// UTF-8, GBK (decoded as GB18030, as that standard does), UTF-16LE and UTF-16BE.
// Decoders stream: input may arrive in pieces, split anywhere.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quire::text {

enum class Encoding { Utf8, Gbk, Utf16Le, Utf16Be };

// "UTF-8", "GBK", "UTF-16LE", "UTF-16BE".
std::string_view encoding_name(Encoding e);
// The encoding of one of the four names above (exact match), or nothing.
std::optional<Encoding> encoding_from_name(std::string_view name);

// The encoding a byte-order mark at the start of `bytes` names, with the mark's length:
// EF BB BF = UTF-8, FF FE = UTF-16LE, FE FF = UTF-16BE.
std::optional<std::pair<Encoding, std::size_t>> sniff_bom(std::string_view bytes);

// A streaming decoder to UTF-8. Malformed sequences become U+FFFD and set malformed().
class Decoder {
 public:
  explicit Decoder(Encoding e) : enc_(e) {}

  // Decodes the next piece. With `out` null nothing is produced (validation only).
  // `last` marks the end of the input: an unfinished sequence is then malformed.
  void decode(std::string_view bytes, std::string* out, bool last);
  bool malformed() const { return malformed_; }
  Encoding encoding() const { return enc_; }

 private:
  void utf8(std::string_view bytes, std::string* out, bool last);
  void gb18030(std::string_view bytes, std::string* out, bool last);
  void utf16(std::string_view bytes, std::string* out, bool last, bool big_endian);

  Encoding enc_;
  bool malformed_ = false;
  // UTF-8: the sequence being read.
  char32_t cp_ = 0;
  int needed_ = 0, seen_ = 0;
  unsigned char lower_ = 0x80, upper_ = 0xBF;
  // GB18030: first, second and third byte of a pending sequence.
  unsigned char first_ = 0, second_ = 0, third_ = 0;
  // UTF-16: pending byte and pending lead surrogate.
  int lead_byte_ = -1;
  char32_t lead_surrogate_ = 0;
};

struct Decoded {
  std::string text;   // UTF-8
  Encoding encoding;  // the encoding used (the mark's, or the fall-back)
  bool malformed;     // any malformed sequence was met
};

// Decodes a whole text: a byte-order mark names the encoding and is skipped; without
// one `fallback` is used. Malformed sequences are replaced.
Decoded decode(std::string_view bytes, Encoding fallback);

}  // namespace quire::text
