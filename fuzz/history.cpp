// history.json: whatever the file holds, loading gives a value or an error; a value that
// loads saves and loads back as the same value.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cache/data_dir.h"
#include "cache/history.h"
#include "fuzz.h"

namespace fs = std::filesystem;
using namespace quire;

namespace {
// Each input is written as the history file, loaded, saved and loaded again, and the two loaded
// values are compared. All of this happens under a fresh temporary HOME, so the user's own history
// stays untouched.
fs::path setup_home() {
  char tmpl[] = "/tmp/quire-fuzz-history.XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) std::abort();
  setenv("HOME", dir, 1);
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so one directory serves the whole process; it must come before the path lookup so that
  // HOME is already redirected.
  static const fs::path home = setup_home();
  const auto path = cache::history_path();
  if (!path) std::abort();
  {
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the load below.
    std::ofstream(*path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto loaded = cache::History::load();
  if (!loaded) return 0;
  // Copies taken before the save, so the comparison does not depend on what saving does to the
  // object.
  const auto first_path = loaded->local_path;
  const auto first_items = loaded->histories;
  if (!loaded->save()) fuzz::violated("a loaded history does not save");
  auto again = cache::History::load();
  if (!again) fuzz::violated("a saved history does not load", again.error().text());
  fuzz::check(again->local_path == first_path, "local_path changes in a save");
  fuzz::check(again->histories == first_items, "histories change in a save");
  return 0;
}
