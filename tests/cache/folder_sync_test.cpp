// A save makes its rename durable: the folder holding the target is synced after the
// rename. fsync is interposed here (this binary's definition wins over the C library's)
// to record which files and folders are synced, and what the target held at that moment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cache/json_file.h"

namespace {
namespace fs = std::filesystem;

struct Synced {
  std::string path;
  bool folder;
  std::string target_text;  // what the watched file held when it was synced
};
std::mutex g_mutex;
std::vector<Synced> g_synced;
fs::path g_watched;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int fsync(int fd) {
  struct stat st{};
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::error_code ec;
  const fs::path path = fs::read_symlink(link, ec);
  if (::fstat(fd, &st) == 0) {
    std::lock_guard lock(g_mutex);
    g_synced.push_back({path.string(), S_ISDIR(st.st_mode), slurp(g_watched)});
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
#include "support/temp_home.h"

namespace quire::cache {
namespace {

TEST(FolderSync, TheFolderIsSyncedAfterTheRename) {
  const test_support::TempDir temp("quire-folder-sync-");
  const fs::path& dir = temp.path();
  fs::create_directories(dir / "real");
  // Through a link in another folder: the folder synced is the one the rename happened in.
  fs::create_symlink(dir / "real" / "history.json", dir / "history.json");
  g_watched = dir / "real" / "history.json";
  for (const char* text : {"{\"a\": 1}", "{\"a\": 2}"}) {
    g_synced.clear();
    ASSERT_TRUE(write_file_atomic(dir / "history.json", text));
    ASSERT_EQ(g_synced.size(), 2u);
    EXPECT_FALSE(g_synced[0].folder) << "the temporary file first";
    EXPECT_NE(g_synced[0].target_text, text);
    EXPECT_TRUE(g_synced[1].folder);
    EXPECT_EQ(fs::path(g_synced[1].path), dir / "real");
    EXPECT_EQ(g_synced[1].target_text, text) << "synced before the rename";
  }
}

}  // namespace
}  // namespace quire::cache
