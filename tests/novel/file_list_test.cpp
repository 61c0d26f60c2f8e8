#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "novel/file_list.h"
#include "support/temp_home.h"
#include "test_util.h"

namespace quire::novel {
namespace {

using namespace testing;

// "name" for a file, "name/" then children for a folder, as one line per item.
void render(const std::vector<TreeItem>& items, const fs::path& root, std::string indent,
            std::string& out) {
  for (const auto& it : items) {
    EXPECT_EQ(it.id, it.path.string());
    EXPECT_EQ(it.path.parent_path().filename(),
              indent.empty() ? root.filename() : it.path.parent_path().filename());
    out += indent + it.label + (it.folder ? "/" : "") + "\n";
    render(it.children, root, indent + "  ", out);
  }
}

TEST(FileList, ScanFixtureTree) {
  test_support::TempHome home;
  fs::path root = home.root() / "lib";
  write_file(root / "a" / "b" / "c.txt", "x");
  fs::create_directories(root / "a" / "d");
  write_file(root / "e.TXT", "x");
  write_file(root / "f.txt", "x");
  write_file(root / "Zeta.txt", "x");
  write_file(root / "alpha.txt", "x");
  write_file(root / "x.txt" / "y.txt", "x");
  write_file(root / "notes.md", "x");
  write_file(root / ".hidden.txt", "x");
  fs::create_directories(root / "only_md");
  write_file(root / "only_md" / "n.md", "x");
  // Links: followed for the folder test only; a link back up is not entered again.
  fs::create_symlink(root / "f.txt", root / "link.txt");
  fs::create_symlink(root / "a" / "b", root / "m");
  fs::create_symlink(root, root / "a" / "b" / "up");

  auto list = FileList::new_(root).join();
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_FALSE(list->is_single_file());
  std::string tree;
  render(std::get<0>(list->value), root, "", tree);
  EXPECT_EQ(tree,
            "a/\n"
            "  b/\n"
            "    c.txt\n"
            "m/\n"
            "  c.txt\n"
            "x.txt/\n"
            "  y.txt\n"
            ".hidden.txt\n"
            "Zeta.txt\n"
            "alpha.txt\n"
            "f.txt\n");
}

TEST(FileList, PathsAndFailures) {
  test_support::TempHome home;
  const fs::path& root = home.root();
  write_file(root / "lib" / "one.txt", "x");
  write_file(root / "lib" / "notes.md", "x");
  fs::create_directories(root / "empty" / "deeper");
  fs::current_path(root);

  auto single = FileList::scan("lib/one.txt");
  ASSERT_TRUE(single);
  ASSERT_TRUE(single->is_single_file());
  EXPECT_EQ(std::get<1>(single->value), root / "lib" / "one.txt");
  EXPECT_EQ(
      single->tree(),
      (std::vector<TreeItem>{
          {(root / "lib" / "one.txt").string(), "one.txt", root / "lib" / "one.txt", false, {}}}));

  auto md = FileList::scan(root / "lib" / "notes.md");
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().text(), "不支持的文件类型");

  auto empty = FileList::scan("empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<0>(empty->value).empty());

  auto relative = FileList::scan("lib");
  ASSERT_TRUE(relative);
  ASSERT_EQ(std::get<0>(relative->value).size(), 1u);
  EXPECT_EQ(std::get<0>(relative->value)[0].id, (root / "lib" / "one.txt").string());

  auto missing = FileList::scan(root / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

TEST(FileList, UnlistableFolderDeepInTheTreeFailsTheWholeScan) {
  test_support::TempHome home;
  fs::path root = home.root() / "lib";
  write_file(root / "a" / "one.txt", "x");
  write_file(root / "a" / "z" / "locked" / "two.txt", "x");
  write_file(root / "b.txt", "x");
  fs::permissions(root / "a" / "z" / "locked", fs::perms::none);
  // Root lists anything, so the scan runs as another user.
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(54321) != 0 || setuid(54321) != 0)) _exit(3);
    auto list = FileList::scan(root);
    _exit(!list && list.error().text() == "Permission denied (os error 13)" ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  fs::permissions(root / "a" / "z" / "locked", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileList, NovelExtensionRule) {
  struct Case {
    const char* path;
    bool novel;
  };
  const std::vector<Case> cases = {
      {"a.txt", true},     {"a.b.txt", true},   {"dir/x..txt", true}, {"/abs/book.txt", true},
      {".txt", false},     {"dir/.txt", false}, {"NOVEL.TXT", false}, {"novel.Txt", false},
      {"..", false},       {"a/..", false},     {"txt", false},       {"a.", false},
      {"a.txt.md", false}, {"a.txt/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_novel_file(c.path), c.novel) << c.path;
}

TEST(FileList, CheckNovelPath) {
  test_support::TempHome home;
  const fs::path& root = home.root();
  write_file(root / "book.txt", "x");
  write_file(root / "notes.md", "x");
  fs::create_directories(root / "x.txt");
  struct Case {
    std::string path;
    PathCheck check;
  };
  const std::vector<Case> cases = {
      {(root / "missing").string(), {false, "路径不存在"}},
      {"", {false, "路径不存在"}},
      {(root / "book.txt").string(), {true, ""}},
      {(root / "notes.md").string(), {false, "文件格式不正确"}},
      {root.string(), {true, ""}},
      {(root / "x.txt").string(), {true, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_novel_path(c.path), c.check) << c.path;
}

}  // namespace
}  // namespace quire::novel
