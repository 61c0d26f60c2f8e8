/*
 * Tests the data folder's path functions, the loading and saving of JSON, and write_file_atomic on
 * a real file system. The fixture gives each of its tests a temporary home, under which the
 * `.novel` folder is made. Record is the stored type in the JSON cases, while slurp and spit read
 * and write raw bytes without going through the code under test. Cases that need another user or a
 * memory limit run in a forked child, which reports through its exit status, so that the test
 * process keeps its own rights and limits.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "cache/data_dir.h"
#include "cache/json_file.h"
#include "runtime/runtime.h"
#include "support/temp_home.h"

namespace quire::cache {
namespace {
namespace fs = std::filesystem;

// The members' defaults matter little to the load cases: they pass a Record named "default" and
// tell from the name whether the file was read.
struct Record {
  std::string name;
  int count = 0;
  std::vector<std::string> tags;
  bool explode = false;  // makes encoding fail, for the save-failure case
};
// nlohmann's library finds this function and from_json by argument type, so both must stay in
// Record's namespace. The keys are added in the order the saved file is expected to show.
void to_json(Json& j, const Record& r) {
  if (r.explode) throw std::runtime_error("cannot encode");
  j = Json::object();
  j["name"] = r.name;
  j["count"] = r.count;
  j["tags"] = r.tags;
}
// Each field must be present with the right type, or `required` reports it by its key. Other keys
// are ignored, and explode is not stored.
void from_json(const Json& j, Record& r) {
  r.name = required<std::string>(j, "name");
  r.count = required<int>(j, "count");
  r.tags = required<std::vector<std::string>>(j, "tags");
}

// A missing file also gives an empty string, so an empty result does not show that the file
// exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Replaces what the file held. The stream closes on return, so the bytes can be read straight
// afterwards.
void spit(const fs::path& p, std::string_view s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

class CacheTest : public ::testing::Test {
 protected:
  // Must stay declared before home_, which is initialised from it; members are built in the order
  // of declaration.
  test_support::TempHome temp_;
  const fs::path home_ = temp_.home();
};

TEST_F(CacheTest, DataDirIsCreatedWhenMissingAndRecreatedAfterDeletion) {
  auto d = data_dir();
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(*d, home_ / ".novel");
  EXPECT_TRUE(fs::is_directory(*d));
  // The second data_dir call must make the folder again and not rely on having made it before.
  fs::remove_all(*d);
  ASSERT_TRUE(data_dir());
  EXPECT_TRUE(fs::is_directory(home_ / ".novel"));
  EXPECT_EQ(history_path().value(), home_ / ".novel" / "history.json");
  EXPECT_EQ(book_sources_path().value(), home_ / ".novel" / "book_sources.json");
  EXPECT_EQ(tts_config_path().value(), home_ / ".novel" / "tts_config.json");
}

TEST_F(CacheTest, PlainFileNamedNovelIsReturnedUnchangedAndSavesFail) {
  spit(home_ / ".novel", "not a folder");
  auto d = data_dir();
  ASSERT_TRUE(d);
  EXPECT_TRUE(fs::is_regular_file(*d));
  EXPECT_EQ(slurp(*d), "not a folder");
  // The path now runs through a plain file, so nothing can exist there. Loading treats that like a
  // missing file and returns the default, while saving reports an error.
  auto loaded = load_json(*history_path(), Record{"default", 1, {}});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->name, "default");
  auto saved = save_json(*history_path(), Record{"x", 1, {}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
  EXPECT_FALSE(local_cache_path(home_));  // "local" cannot be created inside a file
  auto cleared = clear();                 // only a folder is deleted
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().text(), "Not a directory (os error 20)");
  EXPECT_EQ(slurp(home_ / ".novel"), "not a folder");
}

TEST_F(CacheTest, LoadJsonRules) {
  fs::path p = home_ / "r.json";
  // With no error set, loading must succeed: with the default if there is no file, otherwise with
  // the Record named "a".
  struct Case {
    std::optional<std::string> content;  // nullopt: no file
    std::optional<std::string> error;    // a fragment of the expected error text
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n  \n", "EOF while parsing a value at line 3 column 0"},
      {R"({"name":"a","count":2,"tags":[]})", std::nullopt},
      {R"({"name":"a","count":2,"tags":[], "extra": true})", std::nullopt},
      {"{\"name\":\"a\",\"count\":2,\"tags\":[]}\n{}", "trailing characters at line 2 column 1"},
      {"{\"name\":\"a\",\"count\":2,\"tags\":[]}  \n", std::nullopt},
      {"{\"name\":\"a\",\n\"count\":2}", "missing field `tags` at line 2 column"},
      {"{\"name\":\"a\",\"count\":\"two\",\"tags\":[]}", "count"},
      {"{\"name\":\"a\",\"count\":2,\"tags\":[1]}",
       "invalid type for `tags`: type must be string, but is number at line 1"},
      {"{\"name\": }", "line 1 column 10"},
      // A file cut off in the middle is not "trailing characters".
      {"{\"name\":\"a\",\"count\":2,\"tags\":[\"x\"", "unexpected end of input"},
      {"{\"name\":\"a\",\n", "unexpected end of input; expected string literal at line 2 column 0"},
      // A number beyond a double's range is an error value, not an exception.
      {"{\"name\":\"a\",\"count\":2,\"tags\":[],\n \"x\": -2.5e338}",
       "number out of range at line 2 column 14"},
  };
  for (const auto& c : cases) {
    // Each case starts without a file, so the one with no content really finds none and nothing
    // carries over from the case before.
    fs::remove(p);
    if (c.content) spit(p, *c.content);
    auto r = load_json(p, Record{"default", 0, {}});
    if (c.error) {
      ASSERT_FALSE(r) << (c.content ? *c.content : "<none>");
      EXPECT_EQ(r.error().kind(), ErrorKind::Json);
      // Only a fragment is compared, so a case may leave out part of the position.
      EXPECT_NE(r.error().text().find(*c.error), std::string::npos)
          << "got: " << r.error().text() << " want: " << *c.error;
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->name, c.content ? "a" : "default");
    }
  }
  EXPECT_FALSE(fs::exists(home_ / ".novel" / "r.json"));  // nothing written by reading

  // A folder in the file's place opens but cannot be read: an error, not the default.
  fs::remove(p);
  // On Linux a folder can be opened for reading, and only the read itself fails, with EISDIR (21).
  fs::create_directory(p);
  auto dir = load_json(p, Record{"default", 0, {}});
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "Is a directory (os error 21)");
}

TEST_F(CacheTest, OnlyRegularFilesOfABoundedSizeAreRead) {
  const fs::path p = home_ / "history.json";
  // A FIFO is never waited on (nobody writes to this one).
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears. The load runs in a task so
  // that such a wait shows up as a timeout and does not hang the test.
  auto task = runtime::spawn([p] { return load_json(p, Record{}); });
  auto fifo = task.join_for(std::chrono::seconds(5));
  if (!fifo) {
    ADD_FAILURE() << "the read waits for a writer";
    ::close(::open(p.c_str(), O_WRONLY | O_NONBLOCK));  // lets the read end
    // With the reader released, the task can finish and be joined before the path is used again.
    fifo = task.join();
  }
  ASSERT_FALSE(fifo->has_value());
  EXPECT_EQ(fifo->error().kind(), ErrorKind::Io);
  EXPECT_EQ(fifo->error().text(), p.string() + " is not a regular file but a FIFO");
  fs::remove(p);

  // A link to a device is read neither: /dev/zero would fill the memory. A child with
  // a bounded address space shows it.
  fs::create_symlink("/dev/zero", p);
  // The limit and the alarm are set in the child only, so the test process is unaffected.
  const pid_t child = fork();
  if (child == 0) {
    const rlim_t gib = rlim_t{1} << 30;
    // With 1 GiB of address space, reading without end runs into a failed allocation and does not
    // use up the machine's memory.
    rlimit as{gib, gib};
    setrlimit(RLIMIT_AS, &as);
    // If the load hangs, SIGALRM kills the child after 20 seconds; WIFEXITED is then false and the
    // check below fails.
    alarm(20);
    auto r = load_json(p, Record{});
    // _exit ends the child without running destructors. Otherwise temp_ would be destroyed in the
    // child too, while the parent still needs its folder.
    _exit(!r && r.error().text() == p.string() + " is not a regular file but a device" ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  fs::remove(p);

  // A socket.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a short fixed array, and snprintf would cut a longer path, so the temporary home's
  // path has to be short.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
  auto s = load_json(p, Record{});
  ::close(sock);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), p.string() + " is not a regular file but a socket");
  // Closing a socket leaves its node in the file system, so the node is removed separately.
  fs::remove(p);

  // A file larger than any stored file (sparse: nothing is written).
  spit(p, "");
  // One byte over the limit, the smallest size that must be refused.
  fs::resize_file(p, kMaxStoredFileSize + 1);
  auto big = load_json(p, Record{});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), ErrorKind::Io);
  EXPECT_EQ(big.error().text(), p.string() + " is larger than 64 MiB, too large for a stored file");
  // Both functions refuse the file with the same text, so the limit does not depend on which of
  // them reads it.
  auto raw = read_stored_file(p);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().text(), big.error().text());
  // At the limit the file is read (and here is no JSON).
  auto small = read_stored_file(p, kMaxStoredFileSize + 1);
  ASSERT_TRUE(small) << small.error().text();
  // The limit passed above equals the file's size exactly, which shows that the limit itself is
  // still allowed.
  EXPECT_EQ((*small)->size(), kMaxStoredFileSize + 1);
}

TEST_F(CacheTest, SaveJsonIsPrettyWithDeclaredKeyOrder) {
  fs::path p = home_ / "out.json";
  ASSERT_TRUE(save_json(p, Record{"书名", 3, {"a", "b"}}));
  // Compares every byte: two spaces per level, Chinese text left unescaped, no newline at the end.
  // Sorted keys would put "count" before "name", so this also pins their order.
  EXPECT_EQ(
      slurp(p),
      "{\n  \"name\": \"书名\",\n  \"count\": 3,\n  \"tags\": [\n    \"a\",\n    \"b\"\n  ]\n}");
  auto back = load_json(p, Record{});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tags, (std::vector<std::string>{"a", "b"}));
  // No temporary file stays behind.
  int files = 0;
  // Each regular file adds 1, so a leftover temporary file would make the count 2.
  for (auto& e : fs::directory_iterator(home_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(CacheTest, SaveKeepsTheFilesModeAndLinks) {
  fs::path p = home_ / "mode.json";
  ASSERT_TRUE(save_json(p, Record{"a", 1, {}}));
  // The default mode usually lets others read the file. Narrowing it to the owner makes it visible
  // if the second save replaces the file with one of default mode.
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(save_json(p, Record{"b", 2, {}}));
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A stored file that is a link to a file elsewhere stays a link; its target is updated.
  fs::create_directories(home_ / "elsewhere");
  fs::path real = home_ / "elsewhere" / "history.json";
  ASSERT_TRUE(save_json(real, Record{"old", 1, {}}));
  fs::path link = home_ / "linked.json";
  fs::create_symlink(real, link);
  // Renaming a new file onto the link's own path would replace the link, so the save has to work
  // on the path it leads to.
  ASSERT_TRUE(save_json(link, Record{"new", 2, {}}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(load_json(real, Record{}).value().name, "new");
  int files = 0;
  // Counts beside the target, where a temporary file for this save could have been left.
  for (auto& e : fs::directory_iterator(home_ / "elsewhere")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

// What a folder holds: each entry's name and type, and a device's number.
std::string listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    // lstat describes the entry itself, so a link is listed as a link and a dangling one can be
    // listed too.
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    out.push_back(e.path().filename().string() + ":" + std::to_string(st.st_mode & S_IFMT) + ":" +
                  std::to_string(st.st_rdev) + ":" + std::to_string(st.st_size));
  }
  // directory_iterator gives entries in no fixed order; sorting makes two listings comparable as
  // text.
  std::sort(out.begin(), out.end());
  std::string text;
  for (const auto& line : out) text += line + "\n";
  return text;
}

TEST_F(CacheTest, SaveReplacesOnlyARegularFileOrAMissingOne) {
  const bool root = geteuid() == 0;
  // Each case makes `saved` (and what it points to) in its own folder `d`.
  struct Case {
    const char* name;
    std::function<void(const fs::path& d, const fs::path& saved)> make;
    bool saves;
    const char* written = "";  // where the text lands, relative to d, when it saves
    bool device = false;       // needs a device node (root)
  };
  // The ASSERT inside leaves only this lambda, so the loop below checks for a fatal failure after
  // each setup.
  auto device = [](const fs::path& p) {
    // The numbers of /dev/zero, but a node of this folder's own.
    ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0) << p;
  };
  auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  auto folder = [](const fs::path& p) { fs::create_directory(p); };
  auto regular = [](const fs::path& p) { spit(p, "{\"old\": 1}"); };
  // Collects the descriptors of the bound sockets, which stay open until all cases have run.
  std::vector<int> sockets;
  auto socket_at = [&](const fs::path& p) {
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
    sockets.push_back(sock);
  };
  // Turns a maker of a file into a maker of a link to it. The link text "target" is relative, so
  // it is resolved from the link's own folder and not from the working directory.
  auto linked = [](auto make_target) {
    return [make_target](const fs::path& d, const fs::path& saved) {
      make_target(d / "target");
      fs::create_symlink("target", saved);
    };
  };
  // Like `linked`, but with two steps: saved leads to "middle" by a relative link, and middle to
  // the target by an absolute one, so both kinds have to be followed.
  auto chained = [](auto make_target) {
    return [make_target](const fs::path& d, const fs::path& saved) {
      make_target(d / "target");
      fs::create_symlink(d / "target", d / "middle");
      fs::create_symlink("middle", saved);
    };
  };
  const std::vector<Case> cases = {
      {"device", [&](auto&, auto& s) { device(s); }, false, "", true},
      {"FIFO", [&](auto&, auto& s) { fifo(s); }, false},
      {"folder", [&](auto&, auto& s) { folder(s); }, false},
      {"socket", [&](auto&, auto& s) { socket_at(s); }, false},
      {"link to a device", linked(device), false, "", true},
      {"link to a FIFO", linked(fifo), false},
      {"link to a folder", linked(folder), false},
      {"link to a socket", linked(socket_at), false},
      {"chain of links to a device", chained(device), false, "", true},
      {"chain of links to a FIFO", chained(fifo), false},
      {"dangling link into a missing folder",
       [](auto&, auto& s) { fs::create_symlink("missing/target", s); }, false},
      {"link loop",
       [](auto& d, auto& s) {
         // This link names itself, so following it never reaches a file.
         fs::create_symlink("loop", d / "loop");
         fs::create_symlink("loop", s);
       },
       false},
      {"missing file", [](auto&, auto&) {}, true, "saved.json"},
      {"regular file", [&](auto&, auto& s) { regular(s); }, true, "saved.json"},
      {"link to a regular file", linked(regular), true, "target"},
      {"chain of links to a regular file", chained(regular), true, "target"},
      {"dangling link into an existing folder",
       [](auto&, auto& s) { fs::create_symlink("new", s); }, true, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Skips only the cases that need a device node; the others still run for an ordinary user.
    if (c.device && !root) {
      std::printf("skipped \"%s\": making a device node needs root\n", c.name);
      continue;
    }
    // A folder per case keeps one case's files out of another's listing.
    const fs::path d = home_ / c.name;
    fs::create_directories(d);
    const fs::path saved = d / "saved.json";
    c.make(d, saved);
    if (::testing::Test::HasFatalFailure()) return;
    // Taken after the setup and before the write, so any difference later comes from the write.
    const std::string before = listing(d);
    auto r = write_file_atomic(saved, "{\"new\": 2}");
    if (c.saves) {
      ASSERT_TRUE(r) << r.error().text();
      // Reads the expected end of the chain directly, not through `saved`, so a text written to
      // the wrong place is noticed.
      EXPECT_EQ(slurp(d / c.written), "{\"new\": 2}");
      // Links stay links; only the end of the chain became the new file.
      if (std::string_view(c.written) != "saved.json") {
        EXPECT_TRUE(fs::is_symlink(saved));
      }
      // symlink_status does not follow links and reports a missing path as not found, so cases
      // without a "middle" pass over this check.
      if (fs::is_symlink(fs::symlink_status(d / "middle"))) {
        EXPECT_EQ(fs::read_symlink(d / "middle"), d / "target");
      }
      for (auto& e : fs::directory_iterator(d))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), ErrorKind::Io);
      // A loop has no end whose type could be judged, so the system's own error (ELOOP, 40) is
      // expected. The other refusals name the path that was given, not the one it leads to.
      if (std::string_view(c.name) == "link loop") {
        EXPECT_EQ(r.error().text(), "Too many levels of symbolic links (os error 40)");
      } else {
        EXPECT_EQ(r.error().text(), "不是普通文件: " + saved.string());
      }
      // Nothing replaced, nothing made beside it.
      EXPECT_EQ(listing(d), before);
    }
  }
  for (int sock : sockets) ::close(sock);
}

TEST_F(CacheTest, ReadOnlyFileIsNotReplaced) {
  // As a user without rights to the file (root may write anything, so become another one).
  fs::path dir = home_ / "ro";
  fs::create_directories(dir);
  if (geteuid() == 0) {
    // The child gives up root below and needs a folder in which it may create files.
    ASSERT_EQ(chown(dir.c_str(), 54321, 54321), 0);
  }
  pid_t pid = fork();
  if (pid == 0) {
    // The group is changed first, because a process that has given up root may no longer change
    // it. Exit code 3 means the user could not be changed, 4 that the first save failed, and 1
    // that the result was wrong.
    if (geteuid() == 0 && (setgid(54321) != 0 || setuid(54321) != 0)) _exit(3);
    fs::path p = dir / "keep.json";
    if (!save_json(p, Record{"old", 1, {}})) _exit(4);
    // The folder stays writable. A rename needs rights to the folder only and would succeed here,
    // so the refusal has to follow from the file's own mode.
    fs::permissions(p, fs::perms::owner_read);
    auto r = save_json(p, Record{"new", 2, {}});
    bool ok = !r && r.error().text() == "Permission denied (os error 13)" &&
              load_json(p, Record{}).value().name == "old";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CacheTest, FailedSaveLeavesPreviousFileIntact) {
  fs::path p = home_ / "keep.json";
  ASSERT_TRUE(save_json(p, Record{"old", 1, {}}));
  // Each failure below is followed by a comparison with these bytes.
  const std::string before = slurp(p);

  // Encoding fails.
  auto r = save_json(p, Record{"new", 2, {}, true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Json);
  // The encoder throws for this record, yet the caller sees an error value and the old file is
  // unchanged.
  EXPECT_EQ(slurp(p), before);

  // A text that is not UTF-8 cannot be written: the library's message without its tag.
  auto bad = save_json(p, Record{"\xff", 2, {}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Json);
  EXPECT_EQ(bad.error().text(), "invalid UTF-8 byte at index 0: 0xFF");
  EXPECT_EQ(slurp(p), before);

  // Writing fails halfway: the file-size limit stops the write after 16 bytes.
  std::signal(SIGXFSZ, SIG_IGN);
  // Exceeding the limit raises SIGXFSZ, which would kill the process by default. With the signal
  // ignored, the write fails with an error instead.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again without special rights.
  small.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &small);
  auto w = save_json(p, Record{std::string(200, 'x'), 2, {}});
  // Restored before any assertion, because the limit applies to the whole process, including test
  // output sent to a file.
  setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), ErrorKind::Io);
  EXPECT_EQ(slurp(p), before);
  int files = 0;
  for (auto& e : fs::directory_iterator(home_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "the temporary file was left behind";
}

TEST_F(CacheTest, SavingRemovesOurStaleTemporaryFilesOfThatTargetOnly) {
  // The pid of a process that no longer runs.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // An ended child keeps its pid until it is waited for. Only after this call does the pid belong
  // to no process.
  waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child), live = std::to_string(getpid());
  fs::path p = home_ / "history.json";
  // `removed` says whether the next save of history.json must delete the file.
  struct Entry {
    std::string name;
    bool removed;
    bool old = false;  // last changed two minutes ago
  };
  // Our names consist of the target's name, ".tmp-", a pid in decimal digits, "-" and lowercase
  // hex digits, with nothing after them. For a matching name, a dead pid is enough for removal at
  // any age, while a live one also needs the file to be old. The entries from "theme.json" on each
  // break the pattern in one way and must stay.
  const std::vector<Entry> entries = {
      {"history.json.tmp-" + dead + "-3fa9c2e1b07d4455", true},  // killed mid-save
      {"history.json.tmp-" + dead + "-0", true},
      {"history.json.tmp-" + live + "-ab12", false},       // a save that may be running
      {"history.json.tmp-" + live + "-ab13", true, true},  // running, but stale
      {"theme.json.tmp-" + dead + "-3fa9", false},         // another target's
      {"xhistory.json.tmp-" + dead + "-3fa9", false},
      {"history.json.tmp-" + dead + "-3fa9.bak", false},  // not our naming
      {"history.json.tmp-" + dead + "-3FA9", false},
      {"history.json.tmp-" + dead + "-xyz", false},
      {"history.json.tmp-" + dead + "-", false},
      {"history.json.tmp-" + dead, false},
      {"history.json.tmp--3fa9", false},
      {"history.json.tmp-12a-3fa9", false},
      {"history.json.tmp-" + dead + "-3fa9-1", false},
  };
  const auto two_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const auto& e : entries) {
    spit(home_ / e.name, "{}");
    // Set after the file is written, since writing sets the time to now.
    if (e.old) fs::last_write_time(home_ / e.name, two_minutes_ago);
  }
  // Only regular files go, never a folder or a link with such a name.
  fs::create_directory(home_ / ("history.json.tmp-" + dead + "-aa"));
  fs::create_symlink(home_ / "theme.json.tmp-" / "x", home_ / ("history.json.tmp-" + dead + "-bb"));
  ASSERT_TRUE(save_json(p, Record{"x", 1, {}}));
  // Existence must be the opposite of `removed`, so this catches both a file left behind and one
  // wrongly deleted.
  for (const auto& e : entries) EXPECT_EQ(fs::exists(home_ / e.name), !e.removed) << e.name;
  EXPECT_TRUE(fs::is_directory(home_ / ("history.json.tmp-" + dead + "-aa")));
  // The link's target does not exist, so exists() would be false here even with the link in place;
  // is_symlink looks at the link itself.
  EXPECT_TRUE(fs::is_symlink(home_ / ("history.json.tmp-" + dead + "-bb")));
  EXPECT_EQ(load_json(p, Record{})->name, "x");
}

TEST_F(CacheTest, LocalCachePathIsNamedByCanonicalPath) {
  fs::create_directories(home_ / "a" / "sub");
  fs::create_directories(home_ / "b");
  spit(home_ / "a" / "novel.txt", "x");
  spit(home_ / "b" / "novel.txt", "y");
  auto cwd = fs::current_path();
  // The working directory belongs to the whole process. It is changed so that relative paths can
  // be tried from two places, and put back before the first assertion that could leave the test.
  fs::current_path(home_ / "a" / "sub");
  // From a/sub this reaches the same file as "a/./novel.txt" does from the home folder, so both
  // must get one cache path. The file in b has the same name but needs its own.
  auto p1 = local_cache_path("../novel.txt");
  fs::current_path(home_);
  auto p2 = local_cache_path("a/./novel.txt");
  auto p3 = local_cache_path("b/novel.txt");
  auto missing = local_cache_path("nope.txt");
  fs::current_path(cwd);
  ASSERT_TRUE(p1 && p2 && p3);
  EXPECT_EQ(*p1, *p2);
  EXPECT_NE(*p1, *p3);
  EXPECT_EQ(p1->parent_path(), home_ / ".novel" / "local");
  // The expected digest is taken from the canonical path, because the temporary home may itself be
  // reached through a link.
  const std::string canonical = fs::canonical(home_ / "a" / "novel.txt").string();
  EXPECT_EQ(p1->filename().string(), md5_hex(canonical) + ".json");
  EXPECT_FALSE(missing);

  // A file name that is not UTF-8 (a GBK name, say): the digest is of the name's bytes, so
  // two such names that read alike as text still get a cache file each.
  const fs::path gbk = fs::canonical(home_) / "\xb7\xb2\xc8\xcb.txt";
  const fs::path other = fs::canonical(home_) / "\xcf\xc9\xc4\xe6.txt";
  spit(gbk, "z");
  spit(other, "w");
  auto p4 = local_cache_path(gbk);
  // Here the path is already canonical, so local_cache_file, which does not resolve it, must agree
  // with local_cache_path.
  auto p5 = local_cache_file(gbk);
  auto p6 = local_cache_path(other);
  ASSERT_TRUE(p4 && p5 && p6);
  EXPECT_EQ(*p4, *p5);
  EXPECT_NE(*p4, *p6);
  // native() gives the bytes of the path unconverted, which is what the digest has to cover.
  EXPECT_EQ(p4->filename().string(), md5_hex(gbk.native()) + ".json");
  fs::remove(gbk);
  EXPECT_EQ(*local_cache_file(gbk), *p5);  // not resolved again: the file may be gone

  auto n = network_cache_path("https://example.com/book/1");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->parent_path(), home_ / ".novel" / "network");
  // The address text itself is hashed; no file has to exist for it.
  EXPECT_EQ(n->filename().string(), md5_hex("https://example.com/book/1") + ".json");
}

TEST(HomeDir, UnknownHomeFailsEveryPathFunction) {
  // Only root can switch to an arbitrary user id.
  if (geteuid() != 0) GTEST_SKIP() << "needs to become a user without a passwd entry";
  // An unset HOME and an empty one must both count as unknown. The cast gives the two list
  // elements a common type, without which the loop would not compile.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    pid_t pid = fork();
    if (pid == 0) {
      if (home)
        setenv("HOME", home, 1);
      else
        unsetenv("HOME");
      // Without a usable HOME, the user's passwd entry could still supply a home. This user must
      // have none, and exit code 3 reports that the setup is not as needed.
      if (setgid(54321) != 0 || setuid(54321) != 0 || getpwuid(54321)) _exit(3);
      // Generic, because the functions checked return results of different types.
      auto fails = [](const auto& r) { return !r && r.error().text() == "无法获取用户主目录"; };
      bool ok = fails(data_dir()) && fails(history_path()) && fails(book_sources_path()) &&
                fails(tts_config_path()) && fails(network_cache_path("u")) && fails(clear());
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (home ? "empty HOME" : "no HOME");
  }
}

TEST(Md5, KnownDigests) {
  // Empty input is valid and has a digest of its own.
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
}

TEST_F(CacheTest, ClearDeletesTheWholeDirectory) {
  ASSERT_TRUE(data_dir());
  ASSERT_TRUE(save_json(home_ / ".novel" / "x.json", Record{}));
  // Called for its side effect: it makes the "local" folder, so that clear has a subfolder to
  // delete as well as a file.
  ASSERT_TRUE(local_cache_path(home_ / ".novel" / "x.json"));
  ASSERT_TRUE(clear());
  EXPECT_FALSE(fs::exists(home_ / ".novel"));
  ASSERT_TRUE(clear());  // creates, then deletes again
  EXPECT_FALSE(fs::exists(home_ / ".novel"));
}

}  // namespace
}  // namespace quire::cache
