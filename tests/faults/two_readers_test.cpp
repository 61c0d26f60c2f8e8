// Two readers on one data folder, each a process of its own: the one that leaves last
// must not put back what the other recorded or deleted.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {
namespace fs = std::filesystem;

// A running reader: commands go to its stdin, each answered by one line.
class Reader {
 public:
  // The child puts its pipe ends on stdin and stdout and becomes the tool, with HOME set to the
  // test's folder. If the exec fails, _exit ends the copy without running the exit handlers and
  // stdio flushes inherited from the test process. The parent closes its own copies of the child's
  // ends; if it kept the write end of the answers, a dead tool would never show as end of file.
  explicit Reader(const fs::path& home) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv("HOME", home.c_str(), 1);
      const std::string tool = std::string(QUIRE_BINARY_DIR) + "/tests/faults/two_readers_tool";
      ::execl(tool.c_str(), tool.c_str(), nullptr);
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  // Closing the command pipe comes before the wait: a tool that was not told to quit then sees end
  // of input and leaves its loop, where waiting first would block on it.
  ~Reader() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // Test and tool run in lockstep: the command is flushed, since in a full-buffered stream it
  // would stay here while fgets waits for its answer. The newline is cut so that callers can
  // compare with "ok".
  std::string operator()(const std::string& command) {
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
    char line[4096];
    if (!std::fgets(line, sizeof line, from_)) return "(no answer)";
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// A missing or malformed file makes parse throw, which fails the test.
nlohmann::json read_json(const fs::path& p) {
  std::ifstream in(p);
  return nlohmann::json::parse(in);
}

// "key:chapter" of each history entry, most recent first.
std::vector<std::string> entries(const fs::path& home) {
  std::vector<std::string> out;
  const auto file = read_json(home / ".novel" / "history.json");
  // Each entry is an array of key and record: ["/n/a", {"current_chapter": "第九章"}] gives
  // "/n/a:第九章".
  for (const auto& pair : file["histories"])
    out.push_back(pair[0].get<std::string>() + ":" + pair[1]["current_chapter"].get<std::string>());
  return out;
}

std::vector<std::string> sources(const fs::path& home) {
  std::vector<std::string> out;
  const auto file = read_json(home / ".novel" / "book_sources.json");
  for (const auto& s : file["book_sources"]) out.push_back(s["bookSourceName"].get<std::string>());
  return out;
}

// Each test gets an empty home of its own, so the records below .novel come only from the readers
// it starts.
class TwoReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quire-two-readers-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    home_ = dir;
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

TEST_F(TwoReaders, TheOlderLeavingLastKeepsWhatTheNewerRecordedAndDeleted) {
  {
    // What both find at their start: novel a at its first chapter, two sources.
    Reader setup(home_);
    ASSERT_EQ(setup("load"), "ok");
    ASSERT_EQ(setup("read /n/a 第一章"), "ok");
    ASSERT_EQ(setup("read /n/gone 第一章"), "ok");
    ASSERT_EQ(setup("import keep"), "ok");
    ASSERT_EQ(setup("import doomed"), "ok");
    ASSERT_EQ(setup("voice Zf002"), "ok");
    // The tool answers "quit" after its saves, so the files can be read as soon as "ok" arrives.
    ASSERT_EQ(setup("quit"), "ok");
  }
  Reader older(home_);
  ASSERT_EQ(older("load"), "ok");
  ASSERT_EQ(older("read /n/b 第二章"), "ok");  // its own reading, before the other starts
  {
    Reader newer(home_);
    ASSERT_NE(newer.pid(), older.pid());
    ASSERT_EQ(newer("load"), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a later last_read_at
    ASSERT_EQ(newer("read /n/a 第九章"), "ok");
    ASSERT_EQ(newer("forget /n/gone"), "ok");
    ASSERT_EQ(newer("remove doomed"), "ok");
    ASSERT_EQ(newer("voice AfSol"), "ok");
    ASSERT_EQ(newer("quit"), "ok");
  }
  // The older reader's /n/b is already on disk, since a reading is saved at once, and /n/a leads
  // because it was read later.
  EXPECT_EQ(entries(home_), (std::vector<std::string>{"/n/a:第九章", "/n/b:第二章"}));
  // The older one imports a source and changes the volume, then leaves.
  ASSERT_EQ(older("import fresh"), "ok");
  ASSERT_EQ(older("volume 3"), "ok");
  ASSERT_EQ(older("quit"), "ok");
  // The older reader had loaded /n/a at 第一章 and /n/gone as present; neither may come back when it
  // leaves.
  EXPECT_EQ(entries(home_), (std::vector<std::string>{"/n/a:第九章", "/n/b:第二章"}));
  // The same holds for "doomed", which was in the list the older reader loaded before it imported
  // "fresh".
  EXPECT_EQ(sources(home_), (std::vector<std::string>{"keep", "fresh"}));
  // Each reader changed a different setting, so the file must hold both changes and not the whole
  // of either reader's copy.
  const auto tts = read_json(home_ / ".novel" / "tts_config.json");
  EXPECT_EQ(tts["voice"], "AfSol") << "the newer one's voice";
  EXPECT_EQ(tts["volume"], 3.0) << "the older one's volume";
}

TEST_F(TwoReaders, AnOlderOneThatChangedNothingWritesNothing) {
  {
    Reader setup(home_);
    ASSERT_EQ(setup("load"), "ok");
    ASSERT_EQ(setup("read /n/a 第一章"), "ok");
    ASSERT_EQ(setup("import s"), "ok");
    ASSERT_EQ(setup("volume 2"), "ok");
    ASSERT_EQ(setup("quit"), "ok");
  }
  Reader older(home_);
  ASSERT_EQ(older("load"), "ok");
  {
    Reader newer(home_);
    ASSERT_EQ(newer("load"), "ok");
    ASSERT_EQ(newer("read /n/a 第三章"), "ok");
    ASSERT_EQ(newer("remove s"), "ok");
    ASSERT_EQ(newer("volume 7"), "ok");
    ASSERT_EQ(newer("quit"), "ok");
  }
  // Modification times show a rewrite even when the content would come out the same, which
  // comparing the records could not.
  const auto stamp = [&](const char* name) { return fs::last_write_time(home_ / ".novel" / name); };
  const auto history = stamp("history.json"), list = stamp("book_sources.json"),
             tts = stamp("tts_config.json");
  ASSERT_EQ(older("quit"), "ok");
  EXPECT_EQ(stamp("history.json"), history);
  EXPECT_EQ(stamp("book_sources.json"), list);
  EXPECT_EQ(stamp("tts_config.json"), tts);
  // The older reader loaded 第一章, the source s and volume 2, so any of these here would be its
  // stale copy.
  EXPECT_EQ(entries(home_), (std::vector<std::string>{"/n/a:第三章"}));
  EXPECT_TRUE(sources(home_).empty());
  EXPECT_EQ(read_json(home_ / ".novel" / "tts_config.json")["volume"], 7.0);
}

}  // namespace
