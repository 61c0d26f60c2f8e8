#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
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
    EventSource source(fds[0], fds[0]);
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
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
  const Modifiers alt{false, false, true, false};
  const Modifiers meta{false, false, false, true};
  const Modifiers ctrl{false, true, false, false};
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
    ASSERT_EQ(keys.size(), 1u) << c.bytes + 1;
    EXPECT_EQ(keys[0], c.key) << c.bytes + 1;
  }
}

}  // namespace
}  // namespace quire::kit::term
