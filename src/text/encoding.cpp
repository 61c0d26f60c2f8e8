/*
 * Turns UTF-8, GB18030 and UTF-16 bytes into UTF-8 text and finds the encoding from a byte-order
 * mark. The whole-text function strips the mark, then feeds everything to a Decoder as one final
 * piece. The Decoder picks a state machine by encoding and keeps an unfinished sequence in its
 * members, so pieces must arrive in order and the final one must set `last`. GB18030 looks up code
 * points in process-wide tables filled from ICU.
 */
#include "text/encoding.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <unicode/ucnv.h>

#include "text/utf8.h"

namespace quire::text {
namespace {

// The two-byte and four-byte tables of GB18030, taken once from ICU's converter.
// Entry 0 means "no code point" (the index never maps to U+0000).
class Gb18030Tables {
 public:
  static const Gb18030Tables& get() {
    static const Gb18030Tables t;
    return t;
  }
  // Pointer of a two-byte sequence: (lead - 0x81) * 190 + (trail - offset), 0..23939.
  char32_t two_byte(unsigned pointer) const { return two_[pointer]; }
  // Pointer of a four-byte sequence below 39420: its code point (BMP), built on first use.
  char32_t four_byte(unsigned pointer) const {
    // The shared table object is const and may be used from several threads, so the first caller
    // builds this part and others wait for it.
    std::call_once(four_once_, [this] { build_four(); });
    return four_[pointer];
  }

 private:
  Gb18030Tables() : two_(23940, 0) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("gb18030", &err);
    // The table then stays all zero, and every two-byte sequence decodes as malformed.
    if (U_FAILURE(err)) return;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        // The offset grows by one after the skipped 0x7F to keep pointers contiguous: trail 0x7E
        // gives 62 and 0x80 gives 63.
        unsigned offset = trail < 0x7F ? 0x40 : 0x41;
        unsigned pointer = (lead - 0x81) * 190 + (trail - offset);
        char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        two_[pointer] = convert(cnv, bytes, 2);
      }
    }
    ucnv_close(cnv);
  }

  void build_four() const {
    four_.assign(39420, 0);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("gb18030", &err);
    if (U_FAILURE(err)) return;
    for (unsigned p = 0; p < 39420; ++p) {
      // Inverts the pointer formula in Decoder::gb18030. The last pointer, 39419, gives the bytes
      // 84 31 A4 39.
      char bytes[4] = {static_cast<char>(0x81 + p / 12600), static_cast<char>(0x30 + p / 1260 % 10),
                       static_cast<char>(0x81 + p / 10 % 126), static_cast<char>(0x30 + p % 10)};
      four_[p] = convert(cnv, bytes, 4);
    }
    ucnv_close(cnv);
  }

  static char32_t convert(UConverter* cnv, const char* bytes, int n) {
    ucnv_reset(cnv);
    UChar buf[4];
    UErrorCode err = U_ZERO_ERROR;
    // With the stop callback an unmapped sequence is an error; ICU's default would put in a
    // substitution character that looks like a real mapping.
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    int32_t len = ucnv_toUChars(cnv, buf, 4, bytes, n, &err);
    if (U_FAILURE(err) || len != 1 || (buf[0] >= 0xD800 && buf[0] <= 0xDFFF)) return 0;
    return buf[0];
  }

  std::vector<char32_t> two_;
  mutable std::once_flag four_once_;
  mutable std::vector<char32_t> four_;
};

inline void emit(std::string* out, char32_t c) {
  if (out) append_utf8(*out, c);
}

}  // namespace

std::string_view encoding_name(Encoding e) {
  switch (e) {
    case Encoding::Utf8:
      return "UTF-8";
    case Encoding::Gbk:
      return "GBK";
    case Encoding::Utf16Le:
      return "UTF-16LE";
    case Encoding::Utf16Be:
      return "UTF-16BE";
  }
  return "UTF-8";
}

std::optional<Encoding> encoding_from_name(std::string_view name) {
  for (Encoding e : {Encoding::Utf8, Encoding::Gbk, Encoding::Utf16Le, Encoding::Utf16Be}) {
    // Compares with encoding_name so that the two directions cannot disagree; case matters, so
    // "utf-8" finds nothing.
    if (encoding_name(e) == name) return e;
  }
  return std::nullopt;
}

std::optional<std::pair<Encoding, std::size_t>> sniff_bom(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF")
    return std::pair{Encoding::Utf8, std::size_t{3}};
  if (b.size() >= 2 && b.substr(0, 2) == "\xFF\xFE")
    return std::pair{Encoding::Utf16Le, std::size_t{2}};
  if (b.size() >= 2 && b.substr(0, 2) == "\xFE\xFF")
    return std::pair{Encoding::Utf16Be, std::size_t{2}};
  return std::nullopt;
}

// malformed_ is never cleared here, so it covers all pieces decoded so far. A byte-order mark is
// not skipped at this level.
void Decoder::decode(std::string_view bytes, std::string* out, bool last) {
  switch (enc_) {
    case Encoding::Utf8:
      utf8(bytes, out, last);
      break;
    case Encoding::Gbk:
      gb18030(bytes, out, last);
      break;
    case Encoding::Utf16Le:
      utf16(bytes, out, last, false);
      break;
    case Encoding::Utf16Be:
      utf16(bytes, out, last, true);
      break;
  }
}

void Decoder::utf8(std::string_view bytes, std::string* out, bool last) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (needed_ == 0) {
      // Fast path: copy runs of ASCII and complete well-formed sequences.
      std::size_t start = i;
      while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
          ++i;
          continue;
        }
        std::size_t pos = i;
        bool bad = false;
        std::size_t len_needed = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        // The careful path below takes over for a sequence cut off by the end of the piece, as it
        // does for a bad one, because it keeps its progress in members.
        if (n - i < len_needed) break;  // may continue in the next piece
        decode_utf8_step(bytes, pos, &bad);
        if (bad) break;
        i = pos;
      }
      if (out && i > start) out->append(bytes.substr(start, i - start));
      if (i >= n) break;
    }
    unsigned char b = p[i];
    if (needed_ == 0) {
      if (b < 0x80) {
        emit(out, b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 1;
        cp_ = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // The narrowed range for the second byte rules out overlong forms (E0, F0), surrogates
        // (ED) and values above U+10FFFF (F4).
        if (b == 0xE0) lower_ = 0xA0;
        if (b == 0xED) upper_ = 0x9F;
        needed_ = 2;
        cp_ = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower_ = 0x90;
        if (b == 0xF4) upper_ = 0x8F;
        needed_ = 3;
        cp_ = b & 0x07;
      } else {
        malformed_ = true;
        emit(out, kReplacementChar);
      }
      ++i;
      continue;
    }
    // `i` does not advance here: E4 41 gives U+FFFD and then "A".
    if (b < lower_ || b > upper_) {
      // Error; the byte is read again as the start of something new.
      cp_ = 0;
      needed_ = seen_ = 0;
      lower_ = 0x80;
      upper_ = 0xBF;
      malformed_ = true;
      emit(out, kReplacementChar);
      continue;
    }
    // Only the second byte can have a narrowed range; later ones use the full 80 to BF.
    lower_ = 0x80;
    upper_ = 0xBF;
    // Each byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
    cp_ = (cp_ << 6) | (b & 0x3F);
    ++i;
    if (++seen_ == needed_) {
      emit(out, cp_);
      cp_ = 0;
      needed_ = seen_ = 0;
    }
  }
  if (last && needed_ != 0) {
    cp_ = 0;
    needed_ = seen_ = 0;
    lower_ = 0x80;
    upper_ = 0xBF;
    malformed_ = true;
    emit(out, kReplacementChar);
  }
}

// The pending bytes fill in order, so third_ set implies second_ and first_ set, and the states
// are tested from the longest down. The loop ends only when `back` is empty, which is why that
// buffer need not survive between pieces.
void Decoder::gb18030(std::string_view bytes, std::string* out, bool last) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const Gb18030Tables& tables = Gb18030Tables::get();
  // Bytes put back by an error ("prepended" to the input), read before the rest.
  unsigned char back[3];
  int nback = 0;
  std::size_t i = 0;
  auto next = [&](unsigned char& b) {
    if (nback > 0) {
      b = back[0];
      back[0] = back[1];
      back[1] = back[2];
      --nback;
      return true;
    }
    if (i < n) {
      b = p[i++];
      return true;
    }
    return false;
  };
  while (true) {
    if (nback == 0 && first_ == 0) {
      // Fast path over ASCII and two-byte sequences.
      std::size_t start = i;
      while (i < n && p[i] < 0x80) ++i;
      if (out && i > start) out->append(bytes.substr(start, i - start));
      while (i + 1 < n && p[i] >= 0x81 && p[i] <= 0xFE && p[i + 1] >= 0x40 && p[i + 1] <= 0xFE &&
             p[i + 1] != 0x7F) {
        unsigned trail = p[i + 1];
        unsigned pointer = (p[i] - 0x81) * 190 + (trail - (trail < 0x7F ? 0x40 : 0x41));
        char32_t c = tables.two_byte(pointer);
        // Leaves an unmapped pair unread so that the code below reports the error and decides
        // which bytes to read again.
        if (c == 0) break;
        emit(out, c);
        i += 2;
      }
    }
    unsigned char b;
    if (!next(b)) break;
    if (third_ != 0) {
      if (b < 0x30 || b > 0x39) {
        // Only the first byte is given up: 81 30 81 41 becomes U+FFFD, "0", and then the pair 81
        // 41.
        back[nback++] = second_;
        back[nback++] = third_;
        back[nback++] = b;
        first_ = second_ = third_ = 0;
        malformed_ = true;
        emit(out, kReplacementChar);
        continue;
      }
      unsigned pointer =
          (first_ - 0x81) * 12600u + (second_ - 0x30) * 1260u + (third_ - 0x81) * 10u + (b - 0x30);
      first_ = second_ = third_ = 0;
      char32_t c = 0;
      // Low pointers use the table and high ones map linearly: 90 30 81 30 is pointer 189000,
      // hence U+10000, and 1237575 is U+10FFFF. Pointers in between have no code point and leave
      // `c` at 0.
      if (pointer <= 39419) {
        c = pointer == 7457 ? 0xE7C7 : tables.four_byte(pointer);
      } else if (pointer >= 189000 && pointer <= 1237575) {
        c = 0x10000 + (pointer - 189000);
      }
      if (c == 0) {
        malformed_ = true;
        emit(out, kReplacementChar);
      } else {
        emit(out, c);
      }
      continue;
    }
    if (second_ != 0) {
      if (b >= 0x81 && b <= 0xFE) {
        third_ = b;
        continue;
      }
      back[nback++] = second_;
      back[nback++] = b;
      first_ = second_ = 0;
      malformed_ = true;
      emit(out, kReplacementChar);
      continue;
    }
    if (first_ != 0) {
      // Two-byte trails start at 0x40, so a digit here can only belong to a four-byte sequence.
      if (b >= 0x30 && b <= 0x39) {
        second_ = b;
        continue;
      }
      unsigned lead = first_;
      first_ = 0;
      char32_t c = 0;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) {
        unsigned pointer = (lead - 0x81) * 190 + (b - (b < 0x7F ? 0x40 : 0x41));
        c = tables.two_byte(pointer);
      }
      if (c != 0) {
        emit(out, c);
        continue;
      }
      // An ASCII byte is read again, so a stray lead byte does not swallow a following newline; a
      // higher byte is dropped with the lead.
      if (b < 0x80) back[nback++] = b;
      malformed_ = true;
      emit(out, kReplacementChar);
      continue;
    }
    if (b < 0x80) {
      emit(out, b);
    } else if (b == 0x80) {
      emit(out, 0x20AC);
    } else if (b <= 0xFE) {
      first_ = b;
    } else {
      malformed_ = true;
      emit(out, kReplacementChar);
    }
  }
  // However many bytes are pending, the cut-off sequence yields one U+FFFD.
  if (last && (first_ != 0 || second_ != 0 || third_ != 0)) {
    first_ = second_ = third_ = 0;
    malformed_ = true;
    emit(out, kReplacementChar);
  }
}

void Decoder::utf16(std::string_view bytes, std::string* out, bool last, bool big_endian) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // -1 marks "no byte pending", because 0 is a valid first byte of a unit.
    if (lead_byte_ < 0) {
      lead_byte_ = p[i];
      continue;
    }
    char32_t unit = big_endian
                        ? (static_cast<char32_t>(lead_byte_) << 8) | p[i]
                        : (static_cast<char32_t>(p[i]) << 8) | static_cast<char32_t>(lead_byte_);
    lead_byte_ = -1;
    if (lead_surrogate_ != 0) {
      char32_t lead = lead_surrogate_;
      lead_surrogate_ = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        emit(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The unit is read again after the error.
      malformed_ = true;
      emit(out, kReplacementChar);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A lead that follows an unpaired lead lands here too, after the U+FFFD for the earlier one,
      // and waits for its own trail.
      lead_surrogate_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      malformed_ = true;
      emit(out, kReplacementChar);
    } else {
      emit(out, unit);
    }
  }
  // A pending byte and a pending surrogate together still give a single U+FFFD.
  if (last && (lead_byte_ >= 0 || lead_surrogate_ != 0)) {
    lead_byte_ = -1;
    lead_surrogate_ = 0;
    malformed_ = true;
    emit(out, kReplacementChar);
  }
}

Decoded decode(std::string_view bytes, Encoding fallback) {
  Encoding enc = fallback;
  if (auto bom = sniff_bom(bytes)) {
    enc = bom->first;
    // Without this the decoder would emit the mark as U+FEFF at the start of the text.
    bytes.remove_prefix(bom->second);
  }
  Decoder d(enc);
  Decoded r{{}, enc, false};
  // Chinese characters that take two bytes in GBK or UTF-16 mostly take three in UTF-8, hence half
  // as much again.
  r.text.reserve(bytes.size() + bytes.size() / 2);
  d.decode(bytes, &r.text, true);
  r.malformed = d.malformed();
  return r;
}

}  // namespace quire::text
