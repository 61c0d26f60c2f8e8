/*
 * Checks the conversion of bytes to UTF-8 from tables of input and expected text. The streaming
 * Decoder gets each input whole, byte by byte and without an output string, and must report the
 * same malformed flag every time. The one-shot decode is checked for its choice between a byte
 * order mark and the caller's fallback, and the encoding names for a round trip.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/encoding.h"

namespace quire::text {
namespace {

using namespace std::string_literals;

TEST(Decoder, Cases) {
  struct Case {
    Encoding enc;
    std::string bytes;
    std::string text;
    bool malformed;
  };
  using E = Encoding;
  // For UTF-8, E4 B8 is a valid start cut short and gives one replacement, while ED A0 80 gives
  // three, because A0 may not follow ED. The `s` suffix keeps zero bytes that a plain literal
  // would end at, and split literals stop a hex escape from taking in the next character.
  const std::vector<Case> cases = {
      {E::Utf8, "a\xE4\xB8\xAD", "a中", false},
      {E::Utf8, "\xE4\xB8", "\uFFFD", true},
      {E::Utf8, "\xE4\xB8z", "\uFFFDz", true},
      {E::Utf8, "\xF0\x9F\x98\x80", "😀", false},
      {E::Utf8, "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", true},
      {E::Utf8, "\xC1\xBF", "\uFFFD\uFFFD", true},
      {E::Gbk, "\xB5\xDA\xD2\xBB\xD5\xC2", "第一章", false},
      {E::Gbk, "a\x80", "a€", false},
      {E::Gbk, "\xFF", "\uFFFD", true},
      {E::Gbk, "\xB5", "\uFFFD", true},
      {E::Gbk, "\x81\x30\x81\x30", "\u0080", false},
      {E::Gbk, "\x90\x30\x81\x30", "\U00010000", false},
      {E::Gbk, "\x84\x31\xA5\x30", "\uFFFD", true},
      // An ASCII byte that ends a broken sequence is read again.
      {E::Gbk,
       "\xB5\x30"
       "1",
       "\uFFFD01", true},
      {E::Gbk, "\xB5\x7F", "\uFFFD\x7F", true},
      {E::Utf16Le,
       "\x2D\x4E"
       "a\x00"s,
       "中a", false},
      {E::Utf16Be,
       "\x4E\x2D\x00"
       "a"s,
       "中a", false},
      {E::Utf16Le, "\x3D\xD8\x00\xDE"s, "😀", false},
      {E::Utf16Le,
       "\x00\xD8"
       "a\x00"s,
       "\uFFFDa", true},
      {E::Utf16Le, "\x00\xDC"s, "\uFFFD", true},
      {E::Utf16Le,
       "a\x00"
       "b"s,
       "a\uFFFD", true},
  };
  for (const auto& c : cases) {
    Decoder whole(c.enc);
    std::string out;
    whole.decode(c.bytes, &out, true);
    EXPECT_EQ(out, c.text) << encoding_name(c.enc) << " case " << (&c - cases.data());
    EXPECT_EQ(whole.malformed(), c.malformed)
        << encoding_name(c.enc) << " case " << (&c - cases.data());
    // Fed one byte at a time the result is the same.
    Decoder bytewise(c.enc);
    std::string out2;
    // The calls share one output string, so decode has to append to it and carry an unfinished
    // sequence over to the next call.
    for (std::size_t i = 0; i < c.bytes.size(); ++i)
      bytewise.decode(std::string_view(c.bytes).substr(i, 1), &out2, false);
    // Only this call says that the input is over, so a lone lead byte such as B5 cannot be judged
    // malformed before it.
    bytewise.decode({}, &out2, true);
    EXPECT_EQ(out2, c.text) << encoding_name(c.enc) << " bytewise case " << (&c - cases.data());
    EXPECT_EQ(bytewise.malformed(), c.malformed);
    // Validation alone gives the same flag.
    Decoder check(c.enc);
    check.decode(c.bytes, nullptr, true);
    EXPECT_EQ(check.malformed(), c.malformed);
  }
}

TEST(Decode, ByteOrderMarkWinsAndIsSkipped) {
  struct Case {
    std::string bytes;
    Encoding fallback, used;
    std::string text;
  };
  // The first three rows pair a mark with a different fallback, so the mark has to win; the last
  // two have no mark and use the fallback.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF\xE4\xB8\xAD", Encoding::Gbk, Encoding::Utf8, "中"},
      {"\xFF\xFE\x2D\x4E", Encoding::Utf8, Encoding::Utf16Le, "中"},
      {"\xFE\xFF\x4E\x2D", Encoding::Gbk, Encoding::Utf16Be, "中"},
      {"\xD6\xD0", Encoding::Gbk, Encoding::Gbk, "中"},
      {"abc", Encoding::Utf8, Encoding::Utf8, "abc"},
  };
  for (const auto& c : cases) {
    auto d = decode(c.bytes, c.fallback);
    EXPECT_EQ(d.encoding, c.used);
    EXPECT_EQ(d.text, c.text);
    EXPECT_FALSE(d.malformed);
  }
}

TEST(Encoding, Names) {
  // An unknown name gives an empty optional, which equals no encoding, so a name that is not
  // recognised fails here.
  for (Encoding e : {Encoding::Utf8, Encoding::Gbk, Encoding::Utf16Le, Encoding::Utf16Be})
    EXPECT_EQ(encoding_from_name(encoding_name(e)), e);
  EXPECT_EQ(encoding_name(Encoding::Utf16Be), "UTF-16BE");
  EXPECT_FALSE(encoding_from_name("utf-8"));
  EXPECT_FALSE(encoding_from_name("Shift_JIS"));
}

}  // namespace
}  // namespace quire::text
