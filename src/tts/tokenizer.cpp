/*
 * Turns UTF-8 phoneme text into the id list the speech model takes. The text is decoded one
 * character at a time, each is looked up by binary search in a table sorted at compile time, and
 * the result is framed by padding ids. Characters without an entry, malformed bytes among them,
 * are dropped without an error.
 */
#include "tts/tokenizer.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quire::tts {
namespace {

// One table row. The ids have gaps (7 is followed by 9), so an id is not a position in the table.
struct Symbol {
  char32_t c;
  int64_t id;
};

// Sorted by code point at compile time for the look-up.
constexpr auto kVocabulary = [] {
  // The size comes from the header: too many rows do not compile, and too few leave zero-filled
  // ones, whose id 0 the padding assertion below rejects.
  std::array<Symbol, kVocabularySize> v{{
      {U';', 1},        {U':', 2},        {U',', 3},        {U'.', 4},        {U'!', 5},
      {U'?', 6},        {U'/', 7},        {U'\u2014', 9},   {U'\u2026', 10},  {U'"', 11},
      {U'(', 12},       {U')', 13},       {U'\u201C', 14},  {U'\u201D', 15},  {U' ', 16},
      {U'\u0303', 17},  {U'\u02A3', 18},  {U'\u02A5', 19},  {U'\u02A6', 20},  {U'\u02A8', 21},
      {U'\u1D5D', 22},  {U'\u3113', 23},  {U'A', 24},       {U'I', 25},       {U'\u3105', 30},
      {U'O', 31},       {U'\u3106', 32},  {U'Q', 33},       {U'R', 34},       {U'S', 35},
      {U'T', 36},       {U'\u3107', 37},  {U'\u3108', 38},  {U'W', 39},       {U'\u3109', 40},
      {U'Y', 41},       {U'\u1D4A', 42},  {U'a', 43},       {U'b', 44},       {U'c', 45},
      {U'd', 46},       {U'e', 47},       {U'f', 48},       {U'\u310A', 49},  {U'h', 50},
      {U'i', 51},       {U'j', 52},       {U'k', 53},       {U'l', 54},       {U'm', 55},
      {U'n', 56},       {U'o', 57},       {U'p', 58},       {U'q', 59},       {U'r', 60},
      {U's', 61},       {U't', 62},       {U'u', 63},       {U'v', 64},       {U'w', 65},
      {U'x', 66},       {U'y', 67},       {U'z', 68},       {U'\u0251', 69},  {U'\u0250', 70},
      {U'\u0252', 71},  {U'\u00E6', 72},  {U'\u310B', 73},  {U'\u310C', 74},  {U'\u03B2', 75},
      {U'\u0254', 76},  {U'\u0255', 77},  {U'\u00E7', 78},  {U'\u310D', 79},  {U'\u0256', 80},
      {U'\u00F0', 81},  {U'\u02A4', 82},  {U'\u0259', 83},  {U'\u310E', 84},  {U'\u3126', 85},
      {U'\u025B', 86},  {U'\u025C', 87},  {U'\u310F', 88},  {U'\u3110', 89},  {U'\u025F', 90},
      {U'\u3111', 91},  {U'\u0261', 92},  {U'\u3112', 93},  {U'\u3114', 94},  {U'\u3115', 95},
      {U'\u3117', 96},  {U'\u3118', 97},  {U'\u3119', 98},  {U'\u6708', 99},  {U'\u311A', 100},
      {U'\u0268', 101}, {U'\u026A', 102}, {U'\u029D', 103}, {U'\u311B', 104}, {U'\u311D', 105},
      {U'\u311E', 106}, {U'\u311F', 107}, {U'\u3120', 108}, {U'\u3121', 109}, {U'\u026F', 110},
      {U'\u0270', 111}, {U'\u014B', 112}, {U'\u0273', 113}, {U'\u0272', 114}, {U'\u0274', 115},
      {U'\u00F8', 116}, {U'\u3122', 117}, {U'\u0278', 118}, {U'\u03B8', 119}, {U'\u0153', 120},
      {U'\u3123', 121}, {U'\u3124', 122}, {U'\u0279', 123}, {U'\u3125', 124}, {U'\u027E', 125},
      {U'\u3116', 126}, {U'\u3127', 127}, {U'\u0281', 128}, {U'\u027D', 129}, {U'\u0282', 130},
      {U'\u0283', 131}, {U'\u0288', 132}, {U'\u02A7', 133}, {U'\u3128', 134}, {U'\u028A', 135},
      {U'\u028B', 136}, {U'\u3129', 137}, {U'\u028C', 138}, {U'\u0263', 139}, {U'\u311C', 140},
      {U'\u312D', 141}, {U'\u03C7', 142}, {U'\u028E', 143}, {U'\u5341', 144}, {U'\u538B', 145},
      {U'\u8A00', 146}, {U'\u0292', 147}, {U'\u0294', 148}, {U'\u9633', 149}, {U'\u8981', 150},
      {U'\u9634', 151}, {U'\u5E94', 152}, {U'\u7528', 153}, {U'\u53C8', 154}, {U'\u4E2D', 155},
      {U'\u02C8', 156}, {U'\u02CC', 157}, {U'\u02D0', 158}, {U'\u7A75', 159}, {U'\u5916', 160},
      {U'\u4E07', 161}, {U'\u02B0', 162}, {U'\u738B', 163}, {U'\u02B2', 164}, {U'\u4E3A', 165},
      {U'\u6587', 166}, {U'\u74EE', 167}, {U'\u6211', 168}, {U'3', 169},      {U'5', 170},
      {U'1', 171},      {U'2', 172},      {U'4', 173},      {U'\u5143', 175}, {U'\u4E91', 176},
      {U'\u1D7B', 177},
  }};
  // The rows are written in id order, but the binary search needs code point order: ',' (0x2C, id
  // 3) must come before ';' (0x3B, id 1).
  std::sort(v.begin(), v.end(), [](const Symbol& a, const Symbol& b) { return a.c < b.c; });
  return v;
}();

// Sorting puts equal code points side by side, so comparing neighbours finds every duplicate. With
// one, the id returned would depend on how the sort left the pair.
static_assert(std::adjacent_find(kVocabulary.begin(), kVocabulary.end(),
                                 [](const Symbol& a, const Symbol& b) { return a.c == b.c; }) ==
              kVocabulary.end());
// An id equal to the padding would make a symbol look like the start or end of the list.
static_assert(std::all_of(kVocabulary.begin(), kVocabulary.end(),
                          [](const Symbol& s) { return s.id != kPadId; }));

// Decodes one UTF-8 character at `i`, advancing it; malformed bytes give U+FFFD.
char32_t next_char(std::string_view s, std::size_t& i) {
  // The lead byte is consumed before any check, so each call advances and the loop in tokenize
  // ends. The caller must pass `i` below the size.
  auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  // The lead byte tells how many continuation bytes follow; -1 marks a continuation byte (0x80 to
  // 0xBF) found where a character should start.
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (extra < 0 || b >= 0xF8) return 0xFFFD;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes. For C9
  // 99, 0xC9 gives 9, and (9 << 6) | 0x19 is 0x259.
  char32_t c = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks the sequence is not consumed, so it is decoded afresh: C9 41 gives
    // U+FFFD and then 'A'.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return c;
}

}  // namespace

std::optional<int64_t> symbol_id(char32_t c) {
  auto it = std::lower_bound(kVocabulary.begin(), kVocabulary.end(), c,
                             [](const Symbol& s, char32_t x) { return s.c < x; });
  // The search stops at the first code point not below `c`, which may be the end or a larger
  // neighbour; neither is a match.
  if (it == kVocabulary.end() || it->c != c) return std::nullopt;
  return it->id;
}

std::vector<int64_t> tokenize(std::string_view phonemes) {
  std::vector<int64_t> ids;
  // A character takes at least one byte, so the byte count plus the two paddings is an upper bound
  // and the list never regrows.
  ids.reserve(phonemes.size() + 2);
  ids.push_back(kPadId);
  for (std::size_t i = 0; i < phonemes.size();) {
    // U+FFFD is not in the table, so malformed input is skipped like any unknown character: "a~b"
    // becomes 0, 43, 44, 0.
    if (auto id = symbol_id(next_char(phonemes, i))) ids.push_back(*id);
  }
  ids.push_back(kPadId);
  return ids;
}

}  // namespace quire::tts
