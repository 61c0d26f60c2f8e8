#include "text/line_break.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include "text/utf8.h"
#include "text/width.h"

namespace quire::text {
namespace {

struct Iterator {
  UBreakIterator* brk = nullptr;
  UText* text = nullptr;
  Iterator() {
    UErrorCode err = U_ZERO_ERROR;
    brk = ubrk_open(UBRK_LINE, "zh", nullptr, 0, &err);
    if (U_FAILURE(err))
      throw std::runtime_error(std::string("line break iterator: ") + u_errorName(err));
  }
  ~Iterator() {
    if (brk) ubrk_close(brk);
    if (text) utext_close(text);
  }
};

// Opening an iterator loads its rules, so each thread keeps one.
Iterator& iterator() {
  thread_local Iterator it;
  return it;
}

// Line break classes of the fast route; every other class sends a text to ICU.
enum Class : std::uint8_t { kOther, kAL, kID, kCL, kCP, kOP, kNS, kEX, kQU, kIN, kB2, kBA, kSP };
constexpr std::uint8_t kWideFlag = 0x80;  // East Asian Width F, W or H (matters for OP, CP)

std::uint8_t classify(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  std::uint8_t cls;
  switch (u_getIntPropertyValue(cp, UCHAR_LINE_BREAK)) {
    case U_LB_ALPHABETIC:
    case U_LB_AMBIGUOUS:
      cls = kAL;
      break;
    case U_LB_IDEOGRAPHIC:
      cls = kID;
      break;
    case U_LB_CLOSE_PUNCTUATION:
      cls = kCL;
      break;
    case U_LB_CLOSE_PARENTHESIS:
      cls = kCP;
      break;
    case U_LB_OPEN_PUNCTUATION:
      cls = kOP;
      break;
    case U_LB_NONSTARTER:
    case U_LB_CONDITIONAL_JAPANESE_STARTER:
      cls = kNS;
      break;
    case U_LB_EXCLAMATION:
      cls = kEX;
      break;
    case U_LB_QUOTATION:
      // The Chinese tailoring makes the double curly quotes open and close like brackets.
      cls = c == 0x201C ? kOP : c == 0x201D ? kCL : kQU;
      break;
    case U_LB_INSEPARABLE:
      cls = kIN;
      break;
    case U_LB_BREAK_BOTH:
      cls = kB2;
      break;
    case U_LB_BREAK_AFTER:
      cls = kBA;
      break;
    case U_LB_SPACE:
      cls = kSP;
      break;
    default:
      return kOther;
  }
  // Unassigned code points and marks take part in rules the fast route leaves out.
  int gc = u_charType(cp);
  if (gc == U_UNASSIGNED || gc == U_NON_SPACING_MARK || gc == U_ENCLOSING_MARK ||
      gc == U_COMBINING_SPACING_MARK || gc == U_FORMAT_CHAR || gc == U_CONTROL_CHAR ||
      gc == U_SURROGATE)
    return kOther;
  int eaw = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_FULLWIDTH || eaw == U_EA_WIDE || eaw == U_EA_HALFWIDTH) cls |= kWideFlag;
  return cls;
}

struct ClassTable {
  std::array<std::uint8_t, 0x10000> bmp{};
  ClassTable() {
    for (char32_t c = 0; c < 0x10000; ++c) bmp[c] = classify(c);
  }
};

std::uint8_t class_of(char32_t c) {
  static const ClassTable table;
  return c < 0x10000 ? table.bmp[c] : classify(c);
}

// Whether a line may break between a character of class `a` and one of class `b`;
// `before_spaces` is the class before a run of spaces when `a` is SP (kOther if none).
// The rules of UAX #14 (as ICU's Chinese tailoring applies them) that can apply to the
// classes above, in their order.
bool may_break(std::uint8_t a_full, std::uint8_t b_full, std::uint8_t before_spaces) {
  const std::uint8_t a = a_full & ~kWideFlag, b = b_full & ~kWideFlag;
  if (b == kSP) return false;                          // LB7
  if (b == kCL || b == kCP || b == kEX) return false;  // LB13
  const std::uint8_t x = a == kSP ? before_spaces : a;
  if (x == kOP) return false;                                       // LB14
  if (x == kQU && b == kOP) return false;                           // LB15
  if ((x == kCL || x == kCP) && b == kNS) return false;             // LB16
  if (x == kB2 && b == kB2) return false;                           // LB17
  if (a == kSP) return true;                                        // LB18
  if (a == kQU || b == kQU) return false;                           // LB19
  if (b == kBA || b == kNS) return false;                           // LB21
  if (b == kIN) return false;                                       // LB22
  if (a == kAL && b == kAL) return false;                           // LB28
  if (a == kAL && b == kOP && !(b_full & kWideFlag)) return false;  // LB30
  if (a == kCP && !(a_full & kWideFlag) && b == kAL) return false;  // LB30
  return true;                                                      // LB31
}

// The fast route, measuring the pieces on the way; false when the text holds a class it
// does not handle. `pieces` or `breaks` receives the result.
bool simple_breaks(std::string_view utf8, std::vector<BreakOpportunity>* breaks,
                   std::vector<BreakPiece>* pieces) {
  std::size_t pos = 0;
  std::uint8_t prev = kOther, before_spaces = kOther;
  bool first = true;
  int width = 0, space = 0;     // of the current piece: visible columns, trailing spaces
  std::size_t content_end = 0;  // end of the current piece's visible part
  auto close = [&](std::size_t at) {
    if (breaks) breaks->push_back({at, false});
    if (pieces) pieces->push_back({at, content_end, width, space, false});
    width = space = 0;
    content_end = at;
  };
  while (pos < utf8.size()) {
    std::size_t at = pos;
    bool bad = false;
    char32_t c = decode_utf8_step(utf8, pos, &bad);
    std::uint8_t cls = bad ? std::uint8_t{kOther} : class_of(c);
    if (cls == kOther) return false;
    if (!first && may_break(prev, cls, before_spaces)) close(at);
    if ((cls & ~kWideFlag) == kSP) {
      if ((prev & ~kWideFlag) != kSP)
        before_spaces = first ? std::uint8_t{kOther} : std::uint8_t(prev & ~kWideFlag);
      space += 1;
    } else {
      width += space + char_width(c);
      space = 0;
      content_end = pos;
    }
    prev = cls;
    first = false;
  }
  close(utf8.size());
  return true;
}

}  // namespace

void line_break_opportunities(std::string_view utf8, std::vector<BreakOpportunity>& out) {
  out.clear();
  if (utf8.empty()) return;
  if (simple_breaks(utf8, &out, nullptr)) return;
  out.clear();
  line_break_opportunities_icu(utf8, out);
}

void line_break_pieces(std::string_view utf8, std::vector<BreakPiece>& out) {
  out.clear();
  if (utf8.empty()) return;
  if (simple_breaks(utf8, nullptr, &out)) return;
  out.clear();
  thread_local std::vector<BreakOpportunity> breaks;
  line_break_opportunities_icu(utf8, breaks);
  std::size_t prev = 0;
  for (const auto& b : breaks) {
    std::size_t content_end = b.offset;
    while (content_end > prev && utf8[content_end - 1] == ' ') --content_end;
    out.push_back({b.offset, content_end, display_width(utf8.substr(prev, content_end - prev)),
                   static_cast<int>(b.offset - content_end), b.mandatory});
    prev = b.offset;
  }
}

void line_break_opportunities_icu(std::string_view utf8, std::vector<BreakOpportunity>& out) {
  out.clear();
  if (utf8.empty()) return;
  Iterator& it = iterator();
  UErrorCode err = U_ZERO_ERROR;
  it.text = utext_openUTF8(it.text, utf8.data(), static_cast<int64_t>(utf8.size()), &err);
  if (U_FAILURE(err)) throw std::runtime_error(std::string("utext: ") + u_errorName(err));
  ubrk_setUText(it.brk, it.text, &err);
  if (U_FAILURE(err)) throw std::runtime_error(std::string("line breaks: ") + u_errorName(err));
  ubrk_first(it.brk);
  for (int32_t b = ubrk_next(it.brk); b != UBRK_DONE; b = ubrk_next(it.brk)) {
    int32_t status = ubrk_getRuleStatus(it.brk);
    out.push_back(
        {static_cast<std::size_t>(b), status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT});
  }
}

std::vector<BreakOpportunity> line_break_opportunities(std::string_view utf8) {
  std::vector<BreakOpportunity> out;
  line_break_opportunities(utf8, out);
  return out;
}

}  // namespace quire::text
