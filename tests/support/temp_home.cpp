/*
 * Creates uniquely named folders, points the environment into them and removes them again through
 * destructors, so cleanup also happens when a test throws. TempHome builds on a TempDir member:
 * its own destructor restores the working folder and the variables, and only then does the member
 * delete the tree through remove_tree. The environment and the working folder belong to the whole
 * process, so homes that overlap must be nested and end in reverse order.
 */
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace quire::test_support {

namespace fs = std::filesystem;

std::error_code remove_tree(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself, so a link whose target is missing still counts as present and is
  // removed.
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  // Folders left without write or search permission would stop the removal for anyone but
  // root: give them back to the owner first. Links are not followed.
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      // A folder is yielded before the iterator opens it, so mode 000 becomes 0700 in time for the
      // descent. is_directory follows links, hence the second test.
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      // Drops an error that concerns one entry, so only a failing iterator ends the walk.
      ec.clear();
    }
  }
  ec.clear();
  fs::remove_all(path, ec);
  return ec;
}

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp replaces the six X's in place, so the template must be writable and holds the real
  // name afterwards.
  std::string tmpl = (fs::temp_directory_path() / prefix).string() + "XXXXXX";
  if (!::mkdtemp(tmpl.data()))
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  if (auto ec = remove_tree(path_))
    ADD_FAILURE() << "the temporary folder " << path_ << " was not removed: " << ec.message();
}

namespace {

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

TempHome::TempHome(std::string_view prefix) : dir_(prefix), home_(dir_ / "home") {
  // Open to others as a home folder is, so a test that switches to another user can
  // still reach a folder inside it.
  constexpr fs::perms kHomeMode = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;
  // mkdtemp creates the folder with mode 0700, which would keep other users from reaching the home
  // inside it.
  fs::permissions(dir_.path(), kHomeMode, fs::perm_options::replace);
  fs::create_directory(home_);
  fs::permissions(home_, kHomeMode, fs::perm_options::replace);
  fs::create_directory(tmp());
  const fs::path runtime = dir_ / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const std::pair<const char*, fs::path> vars[] = {
      {"HOME", home_},
      {"XDG_CONFIG_HOME", home_ / ".config"},
      {"XDG_CACHE_HOME", home_ / ".cache"},
      {"XDG_DATA_HOME", home_ / ".local" / "share"},
      {"XDG_STATE_HOME", home_ / ".local" / "state"},
      {"XDG_RUNTIME_DIR", runtime},
      {"TMPDIR", tmp()},
  };
  for (const auto& [name, value] : vars) {
    // Saved before it is overwritten; nullopt records that the variable has to be unset again.
    saved_.emplace_back(name, get(name));
    ::setenv(name, value.c_str(), 1);
  }
  old_cwd_ = fs::current_path();
}

TempHome::~TempHome() {
  std::error_code ec;
  fs::current_path(old_cwd_, ec);
  for (const auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

}  // namespace quire::test_support
