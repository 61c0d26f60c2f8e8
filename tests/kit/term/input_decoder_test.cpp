/*
 * Feeds byte strings to an InputDecoder the way reads would deliver them and compares the keys
 * that come out. The decode helper runs a list of steps through one decoder: a string is one feed,
 * and kWait is a call to time_out. The decoder keeps unfinished bytes between steps, so the same
 * bytes can give different keys depending on where a wait falls. Later tests cut one paste at each
 * position, send very long input, and check how long the decoder asks to wait.
 */
#include "kit/term/input_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quire::kit::term {
namespace {

// A step of input: bytes as one read returns them, or kWait, the wait for more running out.
const std::string kWait = "<wait>";
using Steps = std::vector<std::string>;

std::vector<Key> decode(const Steps& steps) {
  auto decoder = InputDecoder::create("xterm");
  // EXPECT rather than ASSERT, since ASSERT works only in functions returning void; the early
  // return below takes its place.
  EXPECT_NE(decoder, nullptr);
  std::vector<Key> keys;
  if (!decoder) return keys;
  for (const auto& s : steps) {
    // The marker is recognised by its text, so "<wait>" itself cannot be used as input bytes.
    if (s == kWait) {
      decoder->time_out(keys);
    } else {
      decoder->feed(s, keys);
    }
  }
  return keys;
}

// Makes failures readable: a character key prints its text, other keys print their code number in
// angle brackets, with the modifiers after it.
std::string describe(const std::vector<Key>& keys) {
  std::string out;
  for (const auto& k : keys) {
    out += k.code == KeyCode::Char
               ? k.text()
               : "<" + std::to_string(static_cast<int>(k.code)) +
                     (k.function ? "/F" + std::to_string(k.function) : "") + ">";
    if (k.mods.shift) out += "(shift)";
    if (k.mods.ctrl) out += "(ctrl)";
    if (k.mods.alt) out += "(alt)";
    if (k.mods.meta) out += "(meta)";
    out += ' ';
  }
  return out;
}

const Modifiers kAlt{false, false, true, false};
const Modifiers kCtrl{false, true, false, false};
const Key kEsc = Key::named(KeyCode::Esc);
const Key kCtrlC = Key::character(U'c', kCtrl);
Key ch(char32_t c, Modifiers m = {}) {
  return Key::character(c, m);
}
Key named(KeyCode k, Modifiers m = {}) {
  return Key::named(k, m);
}
Key function(int n) {
  Key k = Key::named(KeyCode::Function);
  k.function = n;
  return k;
}

// Most cases turn on what an ESC means. Followed at once by a key it is Alt, followed by [ or O it
// may start a sequence, and alone it is the Esc key only once the wait has run out. A CSI still
// open at the wait is given back as typed keys, so "ESC[1;" becomes Alt+[, 1 and ;. Ctrl+C throws
// away whatever is pending, while complete reports that are not keys vanish without a trace.
TEST(InputDecoder, BytesToKeys) {
  struct Case {
    const char* name;
    Steps steps;
    std::vector<Key> keys;
  };
  // The second CSI parameter is 1 plus the modifier bits (shift 1, alt 2, ctrl 4), so 5 means
  // Ctrl. In the "u" form the first parameter is the code point: 106 is j and 20013 is 中. Seven
  // digits are still read, as 1114111 is U+10FFFF, but eight are too many. The 8-bit CSI literal
  // is split so that A is not taken as a hex digit.
  const std::vector<Case> cases = {
      {"letters", {"jK"}, {ch(U'j'), ch(U'K')}},
      {"control bytes",
       {"\r\t\x7f\x11"},
       {named(KeyCode::Enter), named(KeyCode::Tab), named(KeyCode::Backspace), ch(U'q', kCtrl)}},
      {"UTF-8", {"中文ü😀"}, {ch(U'中'), ch(U'文'), ch(U'ü'), ch(U'😀')}},
      {"UTF-8 split between reads",
       {"\xe4\xb8", "\xad", "\xf0\x9f", "\x98", "\x80"},
       {ch(U'中'), ch(U'😀')}},
      {"a lone Esc, once the wait runs out", {"\x1b", kWait}, {kEsc}},
      {"nothing before the wait runs out", {"\x1b"}, {}},
      {"Esc, a pause, then a key", {"\x1b", kWait, "j"}, {kEsc, ch(U'j')}},
      {"ESC and a key together are Alt", {"\x1bj"}, {ch(U'j', kAlt)}},
      {"a run of ESC is as many Esc keys", {"\x1b\x1b\x1b", kWait}, {kEsc, kEsc, kEsc}},
      {"ESC before a sequence stands alone", {"\x1b\x1b[A"}, {kEsc, named(KeyCode::Up)}},
      {"SS3 cut off by a sequence", {"\x1bO\x1b[B"}, {ch(U'O', kAlt), named(KeyCode::Down)}},
      {"CSI split after its ESC", {"\x1b", "[A"}, {named(KeyCode::Up)}},
      {"CSI split byte by byte", {"\x1b", "[", "1", ";", "5", "C"}, {named(KeyCode::Right, kCtrl)}},
      {"CSI tilde split in its number", {"\x1b[", "6", "~"}, {named(KeyCode::PageDown)}},
      {"SS3 split after its O", {"\x1bO", "A"}, {named(KeyCode::Up)}},
      {"F1 as SS3", {"\x1bOP"}, {function(1)}},
      {"Shift+Tab", {"\x1b[Z"}, {named(KeyCode::BackTab)}},
      {"a paste of keys and sequences",
       {"j\x1b[A\x1b[B \x1b[6~\x1b[5~k\x1b[H\x1b[F"},
       {ch(U'j'), named(KeyCode::Up), named(KeyCode::Down), ch(U' '), named(KeyCode::PageDown),
        named(KeyCode::PageUp), ch(U'k'), named(KeyCode::Home), named(KeyCode::End)}},
      {"a CSI cut off at the wait is the keys it holds",
       {"\x1b[1;", kWait, "j"},
       {ch(U'[', kAlt), ch(U'1'), ch(U';'), ch(U'j')}},
      {"ESC [ at the wait is Alt+[", {"\x1b[", kWait}, {ch(U'[', kAlt)}},
      {"Ctrl+C cuts a sequence", {"\x1b[1;", "\x03"}, {kCtrlC}},
      {"Ctrl+C after a lone ESC", {"\x1b\x03"}, {kCtrlC}},
      {"a title report between keys", {"j\x1b]2;t\x07k"}, {ch(U'j'), ch(U'k')}},
      {"a string split across reads", {"j\x1b]52;c;SG", "Vs\x1b", "\\k"}, {ch(U'j'), ch(U'k')}},
      {"a cursor report is dropped", {"\x1b[?12;4R", "j"}, {ch(U'j')}},
      {"a key by its code", {"\x1b[106;5u\x1b[20013u"}, {ch(U'j', kCtrl), ch(U'中')}},
      {"CSI u and CSI ~ without a code are dropped", {"\x1b[u\x1b[;5u\x1b[~\x1b[;2~j"}, {ch(U'j')}},
      {"CSI 27 ~ without its key code is dropped", {"\x1b[27~\x1b[27;5~\x1b[27;5;~j"}, {ch(U'j')}},
      {"a CSI with too long a number is dropped",
       {"\x1b[55555555555555555555u\x1b[12345678~\x1b[1;55555555555Aj"},
       {ch(U'j')}},
      {"seven digits are a number still", {"\x1b[1114111u"}, {ch(U'\U0010FFFF')}},
      {"ESC before a dropped report is Esc, whatever follows",
       {"\x1b\x1b[<0;;4M[$Aj"},
       {kEsc, ch(U'['), ch(U'$'), ch(U'A'), ch(U'j')}},
      {"a mouse report is dropped", {"\x1b[<0;10;5M", "j"}, {ch(U'j')}},
      {"an unfinished string is dropped at its wait", {"\x1b]0;never", kWait, "j"}, {ch(U'j')}},
      {"8-bit CSI",
       {"\x9b"
        "A"},
       {named(KeyCode::Up)}},
  };
  for (const auto& c : cases) {
    const auto keys = decode(c.steps);
    EXPECT_EQ(keys, c.keys) << c.name << ": " << describe(keys);
  }
}

// However the reads cut a paste, the keys are those of the whole paste.
TEST(InputDecoder, APasteCutAnywhereGivesTheSameKeys) {
  // Eleven keys: a, b, Up, Ctrl+Right, 中, PageDown, F1, Delete, Alt+j, Shift+Tab and Enter. The
  // title string and the device report between them give none.
  const std::string paste =
      "ab\x1b[A\x1b[1;5C中\x1b[6~\x1b]0;x\x07\x1bOP\x1b[3~\x1bj\x1b[?1;2c\x1b[Z\r";
  const auto whole = decode({paste});
  ASSERT_EQ(whole.size(), 11u) << describe(whole);
  // Both parts are non-empty at each cut, and no wait comes between them, so an ESC at the end of
  // the first part must be held until the second arrives.
  for (std::size_t cut = 1; cut < paste.size(); ++cut) {
    const auto keys = decode({paste.substr(0, cut), paste.substr(cut)});
    EXPECT_EQ(keys, whole) << "cut at " << cut << ": " << describe(keys);
  }
  // Cuts every sequence and every multi-byte character at all its inner positions at once.
  std::vector<std::string> bytes;
  for (char c : paste) bytes.emplace_back(1, c);
  EXPECT_EQ(decode(bytes), whole) << "byte by byte";
}

// A paste far larger than libtermkey's buffer, in one read, loses nothing.
TEST(InputDecoder, ALongPasteInOneReadLosesNoKey) {
  std::string paste;
  std::vector<Key> want;
  for (int i = 0; i < 3000; ++i) {
    paste += i % 2 ? "a" : "中";
    want.push_back(ch(i % 2 ? U'a' : U'中'));
  }
  // The sequence at the end shows that the decoder is still in step after 6000 bytes of text.
  paste += "\x1b[B";
  want.push_back(named(KeyCode::Down));
  const auto keys = decode({paste});
  EXPECT_EQ(keys.size(), want.size());
  EXPECT_EQ(keys, want);
  // Exactly a full buffer, then a sequence.
  const auto full = decode({std::string(256, 'x') + "\x1b[7~"});
  // 256 x keys and one Home: the sequence must not be lost when it arrives with the buffer just
  // filled.
  ASSERT_EQ(full.size(), 257u);
  EXPECT_EQ(full.back(), named(KeyCode::Home));
}

TEST(InputDecoder, WaitsOnlyWhileSomethingIsUnfinished) {
  struct Case {
    const char* name;
    std::string bytes;
    int wait_ms;
  };
  const std::vector<Case> cases = {
      {"nothing", "", -1},
      {"whole keys", "j\x1b[A", -1},
      {"a lone ESC", "\x1b", InputDecoder::kEscapeWaitMs},
      {"half a CSI", "\x1b[1;", InputDecoder::kEscapeWaitMs},
      {"half a UTF-8 character", "\xe4\xb8", InputDecoder::kEscapeWaitMs},
      {"an open string", "\x1b]0;t", InputDecoder::kStringWaitMs},
  };
  for (const auto& c : cases) {
    auto decoder = InputDecoder::create("xterm");
    ASSERT_NE(decoder, nullptr);
    std::vector<Key> keys;
    decoder->feed(c.bytes, keys);
    // A timeout of -1 means there is nothing to wait for. An open string has its own wait,
    // separate from that of an ESC, a CSI or a partial character.
    EXPECT_EQ(decoder->timeout_ms(), c.wait_ms) << c.name;
    decoder->time_out(keys);
    // Running out the wait must leave nothing pending, whether the bytes became keys or were
    // dropped; otherwise the caller would go on waking up for them.
    EXPECT_EQ(decoder->timeout_ms(), -1) << c.name << ", after the wait";
  }
}

}  // namespace
}  // namespace quire::kit::term
