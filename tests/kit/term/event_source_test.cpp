/*
 * Feeds raw terminal bytes to the real event source and checks which keys come out. Short
 * sequences go through a pipe in one write; tests that depend on timing use a pseudo-terminal and
 * send chunks with pauses between them. What matters most is that Ctrl+C arrives whatever
 * unfinished sequence stands before it, and that the contents of escape strings never show up as
 * keys. Fixed cases come first, followed by random storms of escape bytes repeated by seed.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kit/term/terminal.h"

namespace quire::kit::term {
namespace {

// Feeds bytes through a pipe to the real event source and collects the keys it decodes.
std::vector<Key> decode(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::vector<Key> keys;
  {
    // The inner scope destroys the source before the pipe it reads from is closed.
    EventSource source(fds[0], fds[0]);
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // One deadline covers the whole loop, so several keys do not extend the wait. The loop ends
    // when next() returns nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (auto e = source.next(deadline)) {
      if (e->kind == Event::Kind::Key) keys.push_back(e->key);
    }
  }
  ::close(fds[1]);
  ::close(fds[0]);
  return keys;
}

TEST(EventSource, AltAndMetaAreToldApart) {
  struct Case {
    const char* bytes;
    Key key;
  };
  // The second, third and fourth flags are ctrl, alt and meta.
  const Modifiers alt{false, false, true, false};
  const Modifiers meta{false, false, false, true};
  const Modifiers ctrl{false, true, false, false};
  // The modifier number in a sequence is one plus a sum of shift 1, alt 2, ctrl 4 and meta 8: 3 is
  // alt, 5 is ctrl and 9 is meta. Shift shows only in the letter, so 106 (j) with 2 is a plain J
  // and with 4 is J with alt. The first literal is split so that \x1b does not take in the "b".
  const std::vector<Case> cases = {
      {"\x1b"
       "b",
       Key::character(U'b', alt)},
      {"\x1b[98;3u", Key::character(U'b', alt)},
      {"\x1b[98;9u", Key::character(U'b', meta)},
      {"\x1b[27;9;100~", Key::character(U'd', meta)},
      {"\x1b[1;9D", Key::named(KeyCode::Left, meta)},
      {"\x1b[1;3D", Key::named(KeyCode::Left, alt)},
      {"\x1b[1;5C", Key::named(KeyCode::Right, ctrl)},
      {"\x1b\x7f", Key::named(KeyCode::Backspace, alt)},
      {"\x1b[127;9u", Key::named(KeyCode::Backspace, meta)},
      {"\x1b[3;5~", Key::named(KeyCode::Delete, ctrl)},
      {"\x11", Key::character(U'q', ctrl)},
      {"J", Key::character(U'J')},
      {"\x1b[106;2u", Key::character(U'J')},
      {"\x1b[106;4u", Key::character(U'J', alt)},
  };
  for (const auto& c : cases) {
    auto keys = decode(c.bytes);
    // The + 1 leaves the first byte, usually an ESC, out of the failure message.
    ASSERT_EQ(keys.size(), 1u) << c.bytes + 1;
    EXPECT_EQ(keys[0], c.key) << c.bytes + 1;
  }
}

// A pty in raw mode whose slave side the real event source reads, as a terminal's.
class Pty {
 public:
  Pty() {
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    // Without raw mode the terminal driver would hold the bytes back until a newline and treat
    // \x03 as its interrupt character instead of passing it on.
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~Pty() {
    ::close(master_);
    ::close(slave_);
  }
  int slave() const { return slave_; }
  // ASSERT_EQ needs a function returning void. When it fails it leaves only send(), and the caller
  // carries on.
  void send(const std::string& bytes) const {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

 private:
  int master_ = -1, slave_ = -1;
};

using Chunks = std::vector<std::string>;
constexpr auto kPause =
    std::chrono::milliseconds(120);  // longer than a key's wait, shorter than a string's

// Sends the chunks, each followed by pause(), and collects the keys up to the first
// Ctrl+C (included); a run that never sees one stops after two seconds.
template <class Pause>
std::vector<Key> until_ctrl_c(const Chunks& chunks, Pause pause) {
  Pty pty;
  // Declared after the pty, so it is destroyed first and its descriptor stays open for as long as
  // it exists.
  EventSource source(pty.slave(), pty.slave());
  // next() is first called after the last chunk, so the pauses count only if the source reads on
  // its own in the meantime.
  for (const auto& c : chunks) {
    pty.send(c);
    pause();
  }
  std::vector<Key> keys;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (auto e = source.next(deadline)) {
    if (e->kind != Event::Kind::Key) continue;
    keys.push_back(e->key);
    if (e->key.is_ctrl_c()) break;
  }
  return keys;
}

std::vector<Key> until_ctrl_c(const Chunks& chunks, std::chrono::milliseconds pause = kPause) {
  return until_ctrl_c(chunks, [pause] { std::this_thread::sleep_for(pause); });
}

std::string describe(const std::vector<Key>& keys) {
  std::string out;
  for (const auto& k : keys) {
    // Keys without a character are shown as their code number in angle brackets, so a failure
    // message stays readable.
    out +=
        k.code == KeyCode::Char ? k.text() : "<" + std::to_string(static_cast<int>(k.code)) + ">";
    if (k.mods.ctrl) out += "(ctrl)";
    if (k.mods.alt) out += "(alt)";
    if (k.mods.meta) out += "(meta)";
    out += ' ';
  }
  return out;
}

const Key kCtrlC = Key::character(U'c', Modifiers{false, true, false, false});

TEST(EventSource, EscapeStringsAreIgnoredAndCtrlCAlwaysArrives) {
  struct Case {
    const char* name;
    Chunks chunks;
    std::vector<Key> keys;  // what arrives, ending with Ctrl+C
  };
  const Key j = Key::character(U'j'), k = Key::character(U'k');
  // With the default pause a lone ESC has time to become the Esc key; in the same write as Ctrl+C
  // it yields no key. Strings end at BEL or at ST, which is ESC and a backslash, and CAN drops
  // them. An unfinished string outlasts the pause, so Ctrl+C has to break it off.
  const std::vector<Case> cases = {
      {"an unfinished OSC, then Ctrl+C", {"\x1b]\x1b", "\x03"}, {kCtrlC}},
      {"ESC, then Ctrl+C", {"\x1b", "\x03"}, {Key::named(KeyCode::Esc), kCtrlC}},
      {"ESC and Ctrl+C at once", {"\x1b\x03"}, {kCtrlC}},
      {"half a CSI cut by Ctrl+C", {"\x1b[1;\x03"}, {kCtrlC}},
      {"half a CSI cut by a string", {"\x1b[1;\x1b]0;t\aj\x03"}, {Key::character(U'j'), kCtrlC}},
      {"OSC 52 ended by BEL", {"\x1b]52;c;SGVsbG8=\a", "j\x03"}, {j, kCtrlC}},
      {"OSC 52 ended by ST", {"\x1b]52;c;SGVsbG8=\x1b\\j\x03"}, {j, kCtrlC}},
      {"OSC in pieces", {"\x1b]52;c;SGVs", "bG8=", "\ak", "\x03"}, {k, kCtrlC}},
      {"ST split after its ESC", {"\x1b]0;bgq\x1b", "\\j\x03"}, {j, kCtrlC}},
      {"DCS", {"\x1bP1$r0;1;bgq m\x1b\\j\x03"}, {j, kCtrlC}},
      {"APC", {"\x1b_Gbgq\x1b\\j\x03"}, {j, kCtrlC}},
      {"PM", {"\x1b^bgq\x07j\x03"}, {j, kCtrlC}},
      {"SOS", {"\x1bXbgq\x1b\\j\x03"}, {j, kCtrlC}},
      {"CAN cancels a string", {"\x1b]0;bgq\x18j\x03"}, {j, kCtrlC}},
      {"an escape cancels a string and starts its own",
       {"\x1b]0;bgq\x1b[A\x03"},
       {Key::named(KeyCode::Up), kCtrlC}},
      {"keys around a string", {"j\x1b]2;quit\x07k\x03"}, {j, k, kCtrlC}},
  };
  for (const auto& c : cases) {
    auto keys = until_ctrl_c(c.chunks);
    EXPECT_EQ(keys, c.keys) << c.name << ": " << describe(keys);
  }
}

// The pause of 800 ms is longer than the source waits for the rest of a string. The text already
// swallowed must not come back as keys.
TEST(EventSource, AStringThatNeverEndsStopsSwallowingKeys) {
  // Keys typed well after an unfinished string are keys again.
  auto keys = until_ctrl_c({"\x1b]0;never ends", "j\x03"}, std::chrono::milliseconds(800));
  EXPECT_EQ(keys, (std::vector<Key>{Key::character(U'j'), kCtrlC})) << describe(keys);
}

// Random escape, CSI, OSC, DCS, APC, PM and SOS pieces, whole or cut off, sent in
// random chunks. Strings hold the letters b, g and q; no CSI ends in u, the form
// that reports a key by its code ("CSI 98 u" is b).
Chunks storm(unsigned seed) {
  // All choices come from this one generator, so a seed named in a failure gives the same storm
  // when the same build runs again.
  std::mt19937 rng(seed);
  auto pick = [&](std::string_view from) { return from[rng() % from.size()]; };
  auto some = [&](std::string_view from, std::size_t most) {
    std::string s;
    // The length is drawn once, from 0 to most inclusive, so a piece may also be empty.
    for (std::size_t i = rng() % (most + 1); i > 0; --i) s += pick(from);
    return s;
  };
  const std::string_view params = "0123456789;:<=>?", intermediates = " !\"#$%&'()*+,-./";
  // pick() takes single bytes, so the three bytes of a CJK character get scattered as invalid
  // UTF-8. The raw \x9c must not end a string either, or a b, g or q after it would come out as a
  // key.
  const std::string_view content = "bgqBGQjkiIhl0123456789;=/+ ?$[]\xe4\xb8\xad\x9c\x9d";
  std::string bytes;
  // Each piece begins with ESC or another control byte, so no letter stands outside a sequence
  // even when the piece before was cut off.
  for (int i = 0; i < 60; ++i) {
    switch (rng() % 8) {
      case 0:
        bytes += "\x1b";
        break;
      case 1:
        bytes += "\x1b[" + some(params, 6) + pick("ABCDHFPQRSZmhlJKrtcnsx~");
        break;
      case 2:
        // A q may be the final byte here. It belongs to the sequence and must not be reported as
        // the key, which the test checks.
        bytes += "\x1b[" + some(params, 3) + some(intermediates, 2) + pick("ABCDEFHPQRSZmpqy");
        break;
      case 3:
        bytes += "\x1b[" + some(params, 4);
        break;  // cut off
      case 4:
        bytes +=
            std::string("\x1b") + pick("]P_^X") + some(content, 30) + (rng() % 2 ? "\a" : "\x1b\\");
        break;
      case 5:
        bytes += std::string("\x1b") + pick("]P_^X") + some(content, 10);
        break;  // never ended
      case 6:
        bytes += std::string("\x1b") + pick("O[]PX");
        break;
      case 7:
        bytes += std::string(1, pick("\x07\x18\x9b\x9d"));
        break;
    }
  }
  Chunks chunks;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Chunks are 1 to 40 bytes long and may split a sequence anywhere; substr() shortens the last
    // one.
    const std::size_t n = 1 + rng() % 40;
    chunks.push_back(bytes.substr(at, n));
    at += n;
  }
  // No piece contains \x03, so this is the only Ctrl+C, and everything before it has to be decoded
  // first.
  chunks.push_back("\x03");
  return chunks;
}

TEST(EventSource, AStormOfEscapeBytesEndsAtTheCtrlC) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    // A generator apart from the one inside storm(), so drawing pauses does not change the bytes.
    std::mt19937 rng(seed);
    // Short pauses: a pause longer than the wait for the rest of a sequence ends it.
    const auto keys = until_ctrl_c(storm(seed), [&] {
      // About one chunk in four is followed by a pause of 0 to 9 ms.
      if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 10));
    });
    ASSERT_FALSE(keys.empty()) << "seed " << seed;
    EXPECT_TRUE(keys.back().is_ctrl_c()) << "seed " << seed << ": " << describe(keys);
    for (const auto& k : keys) {
      // Strings hold these letters in both cases, so either one among the keys means that string
      // content leaked.
      for (char32_t c : {U'b', U'g', U'q'})
        EXPECT_FALSE(k.is_either_case(c)) << "seed " << seed << ": " << describe(keys);
    }
  }
}

}  // namespace
}  // namespace quire::kit::term
