// English phonemes need no sound server: a fresh process turns words into phonemes
// without connecting to PulseAudio (the test run provides one at PULSE_SERVER).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "tts/g2p/english.h"

namespace quire::tts::g2p {
namespace {

int socket_count() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (const dirent* e = ::readdir(d)) {
    struct stat st{};
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISSOCK(st.st_mode)) ++n;
  }
  ::closedir(d);
  return n;
}

std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  DIR* d = ::opendir("/proc/self/task");
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(in, name);
    names.insert(name);
  }
  ::closedir(d);
  return names;
}

TEST(EnglishG2p, NoSoundServerConnection) {
  const int sockets = socket_count();
  const auto threads = thread_names();
  EXPECT_FALSE(english_to_ipa("hello world").empty());
  usleep(200 * 1000);  // a connection is made from a thread of its own
  EXPECT_EQ(socket_count(), sockets);
  const auto after = thread_names();
  EXPECT_EQ(after.count("threaded-ml"), 0u);  // libpulse's main-loop thread
  // eSpeak NG's own request queue is the one thread it may add.
  EXPECT_LE(after.size(), threads.size() + 1);
}

}  // namespace
}  // namespace quire::tts::g2p
