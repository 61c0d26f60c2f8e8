#pragma once
// Private folders for tests: a temporary folder removed with all it holds, and a temporary
// home folder that HOME and the XDG folders point into while it lives.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quire::test_support {

// Removes `path` and everything under it, folders a test made read-only included. Returns
// the error of what could not be removed (none when nothing is left).
std::error_code remove_tree(const std::filesystem::path& path);

// A fresh folder under the temporary folder ($TMPDIR, else /tmp), named `<prefix>XXXXXX`,
// removed when this goes out of scope: at the end of a test, passed or failed. A folder
// that cannot be removed is a test failure.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "quire-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// A temporary folder holding a home folder (`home()`, empty at the start, mode 0755 as
// home folders are), a temporary folder and the XDG runtime folder. While it lives, HOME
// points at `home()`; XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME and XDG_STATE_HOME at
// their usual places inside it (not created); TMPDIR at `tmp()`, so that what libraries
// leave in the temporary folder goes too; and XDG_RUNTIME_DIR at the runtime folder (mode
// 0700). At the end the variables and the working folder are put back as they were, then
// the folder is removed.
//
// Declare it before whatever reads HOME (a fixture's first member), so HOME is set
// before the others are made and the folder goes after them.
class TempHome {
 public:
  explicit TempHome(std::string_view prefix = "quire-home-");
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The temporary folder that holds the rest.
  const std::filesystem::path& root() const { return dir_.path(); }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path tmp() const { return dir_ / "tmp"; }
  // The program's data folder, ~/.novel (not created).
  std::filesystem::path data_dir() const { return home_ / ".novel"; }

 private:
  TempDir dir_;
  std::filesystem::path home_;
  std::filesystem::path old_cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quire::test_support
