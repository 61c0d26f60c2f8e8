// Deeply nested JSON in any stored file is refused before it is parsed: 50,000 nested
// arrays followed by another key overflowed the stack inside the JSON library. Each
// stored file is read by its own reader in a child process, so that a crash shows as
// the child's signal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "book_source/book_source_cache.h"
#include "cache/data_dir.h"
#include "cache/history.h"
#include "novel/local_novel.h"
#include "novel/network_novel.h"
#include "theme/theme.h"
#include "tts/config.h"

namespace quire {
namespace {
namespace fs = std::filesystem;

// The brackets balance and a second key follows them, so the text is well-formed JSON and its
// depth is the one ground for refusing it.
const std::string kDeep =
    "{\"a\": " + std::string(50000, '[') + std::string(50000, ']') + ", \"b\": 1}";
// The outer object is level 1, so the 512th '[' opens level 513. Six characters, {"a": and a
// space, come before the first '[', which puts that bracket at column 6 + 512 = 518.
constexpr std::string_view kRefused = "JSON nesting exceeds 512 levels at line 1 column 518";

class DeepJson : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    home_ = fs::temp_directory_path() / ("quire-deep-json-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / ".novel");
    // getenv gives null for an unset HOME, which a std::string must not be built from. The value
    // is copied because the setenv below may invalidate the pointer.
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(home_);
  }
  fs::path home_;
  std::string old_home_;
};

// Runs `read` in a child; its outcome text comes back, or the signal that ended it.
std::string in_child(const std::function<std::string()>& read) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Runs in the child, so a stack overflow here ends the child and leaves the test process
    // running.
    const std::string out = read();
    (void)!::write(fds[1], out.data(), out.size());
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed twice.
    _exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Ends at end of file, which comes once no write end is open; that is why the parent closed its
  // own copy first. Draining the pipe before waitpid also keeps a child with a long text from
  // blocking on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal takes precedence over any text received, so a crash cannot match an expected outcome.
  if (WIFSIGNALED(status)) return "died of signal " + std::to_string(WTERMSIG(status));
  return out;
}

template <class R>
std::string outcome(const R& r) {
  return r ? std::string("read") : r.error().text();
}

TEST_F(DeepJson, EveryStoredFileRefusesItWithoutCrashing) {
  const fs::path novel = home_ / "novel.txt";
  std::ofstream(novel) << "第一章 开始\n正文\n";
  struct Case {
    const char* file;
    std::function<fs::path()> path;
    // Called in the child, so whatever it loads or changes in memory is gone before the next case.
    std::function<std::string()> read;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"history.json", [] { return *cache::history_path(); },
       [] { return outcome(cache::History::load()); }, std::string(kRefused)},
      {"book_sources.json", [] { return *cache::book_sources_path(); },
       [] { return outcome(book_source::BookSourceCache::load()); }, std::string(kRefused)},
      {"tts_config.json", [] { return *cache::tts_config_path(); },
       [] { return outcome(tts::TTSConfig::load()); }, std::string(kRefused)},
      // The theme falls back to the built-in one, silently.
      {"theme.json", [] { return *cache::theme_path(); },
       [] {
         auto t = theme::load_theme();
         return t && *t == theme::ThemeConfig::default_theme() ? "built-in" : "other";
       },
       "built-in"},
      // A novel's cache that does not read means detection runs again.
      {"local/<md5>.json", [&] { return *cache::local_cache_path(novel); },
       [&] {
         // Opening succeeds despite the refused cache, so the outcome tells where the chapters
         // came from rather than an error.
         auto n = novel::LocalNovel::open(novel);
         if (!n) return n.error().text();
         return (*n)->opened_from_cache() ? std::string("from cache") : std::string("detected");
       },
       "detected"},
      {"network/<md5>.json", [] { return *cache::network_cache_path("https://example.invalid/b"); },
       [] { return outcome(novel::NetworkNovel::from_cache("https://example.invalid/b", {})); },
       std::string(kRefused)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path p = c.path();
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before the child is forked.
    std::ofstream(p) << kDeep;
    EXPECT_EQ(in_child(c.read), c.expected);
    fs::remove(p);
  }
}

TEST(DeepJsonText, TheLimitIsOnNestingNotOnStringsOrLength) {
  struct Case {
    const char* label;
    std::string text;
    // Empty when the text must be accepted.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"512 levels", std::string(512, '[') + std::string(512, ']'), ""},
      {"513 levels", std::string(513, '[') + std::string(513, ']'),
       "JSON nesting exceeds 512 levels at line 1 column 513"},
      {"objects count too", std::string(600, '{'),
       "JSON nesting exceeds 512 levels at line 1 column 513"},
      {"brackets in strings are text",
       "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", ""},
      {"many shallow values",
       "[" +
           [] {
             std::string s;
             // Each item closes what it opens, so depth stays at 3 although over 20,000 brackets
             // are opened; a count that did not go down again would refuse this.
             for (int i = 0; i < 10000; ++i) s += "[[1]],";
             return s;
           }() +
           "0]",
       ""},
      {"position on a later line", "{\n  \"a\": " + std::string(513, '['),
       "JSON nesting exceeds 512 levels at line 2 column 519"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = cache::check_json_depth(c.text);
    EXPECT_EQ(r ? std::string() : r.error().text(), c.error);
  }
}

}  // namespace
}  // namespace quire
