// The shared test support: temporary folders and homes, and waiting for quiet.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "runtime/runtime.h"
#include "support/temp_home.h"
#include "support/ui_fixture.h"

namespace quire::test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Copies the value, because a later setenv or unsetenv may invalidate the pointer that getenv
// returned. An unset variable gives nullopt, which stays distinct from one set to an empty string.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// The temporary stream is closed at the end of the statement, so the file is complete before a
// test changes permissions around it.
void touch(const fs::path& p) {
  std::ofstream(p) << "x";
}

// The same seven names that the TempHome constructor sets; a variable added there needs an entry
// here to be checked.
const char* const kVariables[] = {"HOME",          "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                  "XDG_DATA_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR",
                                  "TMPDIR"};

TEST(TempHome, PointsHomeAndXdgInsideAndPutsThemBackAsTheyWere) {
  // One variable set and one unset beforehand: both come back as they were.
  TempDir outer("quire-support-");
  ::setenv("XDG_CONFIG_HOME", (outer / "config").c_str(), 1);
  ::unsetenv("XDG_STATE_HOME");
  std::map<std::string, std::optional<std::string>> before;
  for (const char* v : kVariables) before[v] = env(v);
  const fs::path cwd = fs::current_path();
  fs::path root;
  {
    TempHome home;
    root = home.root();
    EXPECT_TRUE(fs::is_directory(home.home()));
    EXPECT_TRUE(fs::is_empty(home.home()));
    EXPECT_EQ(home.data_dir(), home.home() / ".novel");
    EXPECT_EQ(env("HOME"), home.home().string());
    for (const char* v : kVariables) {
      // Stops the test on an unset variable, since the next line dereferences the optional.
      ASSERT_TRUE(env(v)) << v;
      // The added slash rejects a sibling folder whose name merely begins with the root's name.
      EXPECT_TRUE(env(v)->starts_with(root.string() + "/")) << v << "=" << *env(v);
    }
    EXPECT_EQ(fs::status(*env("XDG_RUNTIME_DIR")).permissions() & fs::perms::all,
              fs::perms::owner_all);
    EXPECT_EQ(env("TMPDIR"), home.tmp().string());
    EXPECT_TRUE(fs::is_directory(home.tmp()));
    EXPECT_EQ(fs::temp_directory_path(), home.tmp());
    fs::current_path(home.home());  // a test that moves elsewhere is moved back
  }
  for (const char* v : kVariables) EXPECT_EQ(env(v), before[v]) << v;
  EXPECT_EQ(fs::current_path(), cwd);
  // The working folder was inside the root when the block ended, so this also covers leaving it
  // before the removal.
  EXPECT_FALSE(fs::exists(root));
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(TempDir, LivesUnderTmpdirAndGoesWithWhatItHoldsWhenTheTestThrows) {
  TempDir tmp("quire-support-");
  const std::optional<std::string> old = env("TMPDIR");
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  // Declared outside the try block, so the path is still known after unwinding has destroyed the
  // home.
  fs::path made;
  try {
    TempHome home("quire-inner-");
    made = home.root();
    EXPECT_EQ(made.parent_path(), tmp.path());
    EXPECT_TRUE(made.filename().string().starts_with("quire-inner-"));
    // What a library leaves in the temporary folder meanwhile goes with the home.
    touch(fs::temp_directory_path() / ".ses");
    // A read-only folder holding a file and a folder without any permission.
    fs::create_directories(home.data_dir() / "local");
    // Written before the folder loses its write permission; afterwards only root could create an
    // entry in it.
    touch(home.data_dir() / "history.json");
    fs::permissions(home.data_dir() / "local", fs::perms::none);
    // Mode 0500 lets the owner list the folder but not unlink its entries, so the removal works
    // for an ordinary user only if remove_tree gives the write permission back first.
    fs::permissions(home.data_dir(), fs::perms::owner_read | fs::perms::owner_exec);
    throw std::runtime_error("the test failed");
  } catch (const std::runtime_error&) {
  }
  if (old)
    ::setenv("TMPDIR", old->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(RemoveTree, FollowsNoLinkOutOfTheTree) {
  TempDir outside("quire-support-");
  fs::create_directory(outside / "kept");
  touch(outside / "kept" / "file");
  // Mode 0500 makes a change through the link visible: adding the owner's permissions to the
  // target would turn it into 0700.
  fs::permissions(outside / "kept", fs::perms::owner_read | fs::perms::owner_exec);
  fs::path tree;
  {
    TempDir dir("quire-support-");
    tree = dir.path();
    fs::create_directory_symlink(outside / "kept", dir / "link");
    fs::create_symlink(outside / "kept" / "file", dir / "file-link");
  }
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside / "kept" / "file"));
  EXPECT_EQ(fs::status(outside / "kept").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_exec)
      << "the link's target was changed";
  EXPECT_FALSE(remove_tree(outside / "missing")) << "nothing to remove is no error";
}

TEST(WaitForQuiet, RunsWhatTasksPostUntilNoneIsLeft) {
  kit::ui::TestDriver driver;
  std::atomic<int> steps = 0;
  // A task that posts, whose post starts a second task that posts again.
  auto first = runtime::spawn([&] {
    // Longer than the 50 ms that wait_for_quiet gives a single wait, so quiet has to be reached
    // over several turns of its loop.
    runtime::sleep_for(100ms);
    driver.loop().post([&] {
      ++steps;
      runtime::spawn([&] {
        runtime::sleep_for(100ms);
        driver.loop().post([&] { ++steps; });
      });
    });
  });
  EXPECT_TRUE(wait_for_quiet(driver));
  // The first task's post raises the count to 1 and spawns the second task, whose own post raises
  // it to 2. Stopping once the first task had ended would leave 1.
  EXPECT_EQ(steps, 2);
  EXPECT_FALSE(driver.loop().run_pending());
}

TEST(WaitForQuiet, GivesUpAtTheTimeoutAndQuietAtExitFailsTheTest) {
  kit::ui::TestDriver driver;
  std::atomic<bool> release = false;
  auto blocked = runtime::spawn([&](std::stop_token st) {
    while (!release && !st.stop_requested()) runtime::sleep_for(10ms);
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_for_quiet(driver, 200ms));
  // The bound lies between the 200 ms asked for and the default of 5 s, so falling back to the
  // default would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // The destructor runs at the closing brace inside the macro, which catches the failure it adds
  // and checks that its message contains the given text.
  EXPECT_NONFATAL_FAILURE({ QuietAtExit quiet(driver, 100ms); }, "still running");
  // The task reads this flag by reference, so it has to end before the test's locals go.
  release = true;
  EXPECT_TRUE(wait_for_quiet(driver));
}

TEST(UiFixture, LateWorkRunsWhileTheHomeIsStillThere) {
  // Stays -1 if the posted work never ran; 0 means that it ran after the home was gone.
  std::atomic<int> saw_home = -1;
  fs::path root;
  {
    UiFixture f;
    root = f.home.root();
    // Work that ends after the test body, as a page's cancelled fetch does.
    runtime::spawn([&saw_home, &f, home = f.home.home()] {
      runtime::sleep_for(100ms);
      // Reached while `f` is already being destroyed: its member `quiet` goes first and waits, so
      // the driver is still alive to take and run the post.
      f.driver.loop().post([&saw_home, home] { saw_home = fs::is_directory(home) ? 1 : 0; });
    });
  }
  EXPECT_EQ(saw_home, 1);
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace quire::test_support
