/*
 * Builds small folder trees on disk and checks which novels a scan lists, in what order, and what
 * it reports for things it can't read. Results are compared as indented text produced by render,
 * which also checks the ids on the way. Permission cases run the scan through scan_as_plain_user,
 * since root is not stopped by folder permissions. The last two tests cover the name rule for
 * novels and the check on a path given as text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
  // Goes depth first in the order the scan gave, so the text pins the sorting as well as the
  // contents. Two more spaces of indent mark each level, and an unreadable folder keeps its line
  // with a suffix.
  for (const auto& it : items) {
    EXPECT_EQ(it.id, it.path.string());
    EXPECT_EQ(it.path.parent_path().filename(),
              indent.empty() ? root.filename() : it.path.parent_path().filename());
    out += indent + it.label + (it.folder ? "/" : "") + (it.unreadable ? " 无法读取" : "") + "\n";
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
  // Links: to a folder, entered (a link back up is not entered again); to a regular
  // novel file, listed; to a FIFO, a device or nothing, and a FIFO itself, left out.
  fs::create_symlink(root / "f.txt", root / "link.txt");
  fs::create_symlink(root / "a" / "b", root / "m");
  fs::create_symlink(root, root / "a" / "b" / "up");
  ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink(root / "pipe.txt", root / "pipe_link.txt");
  fs::create_symlink(root / "missing.txt", root / "dangling.txt");
  if (geteuid() == 0) {
    // A private device node (the null device's numbers), only root may make one.
    ASSERT_EQ(::mknod((root / "dev").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    // The node's own name lacks .txt, so the link supplies it: what leaves it out must be the kind
    // of target, not the name. The expected tree is therefore the same with and without root.
    fs::create_symlink(root / "dev", root / "dev_link.txt");
  }

  auto list = FileList::new_(root).join();
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_FALSE(list->is_single_file());
  std::string tree;
  render(std::get<0>(list->value), root, "", tree);
  // Folders come before files, and names sort by byte value: the dot, then upper case, then lower
  // case. Left out are e.TXT, whose extension is in capitals, notes.md, and the folders a/d and
  // only_md, which hold no novel. x.txt is a folder despite its name, so it is listed with its
  // content.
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
            "f.txt\n"
            "link.txt\n");
  const auto& items = std::get<0>(list->value);
  // A linked novel keeps the path of the link rather than that of its target f.txt.
  EXPECT_EQ(items.back().path, root / "link.txt");
}

TEST(FileList, PathsAndFailures) {
  test_support::TempHome home;
  const fs::path& root = home.root();
  write_file(root / "lib" / "one.txt", "x");
  write_file(root / "lib" / "notes.md", "x");
  fs::create_directories(root / "empty" / "deeper");
  // The relative paths below resolve against this folder, and the results are expected as absolute
  // paths.
  fs::current_path(root);

  auto single = FileList::scan("lib/one.txt");
  ASSERT_TRUE(single);
  ASSERT_TRUE(single->is_single_file());
  EXPECT_EQ(std::get<1>(single->value), root / "lib" / "one.txt");
  TreeItem one;
  one.id = (root / "lib" / "one.txt").string();
  one.label = "one.txt";
  one.path = root / "lib" / "one.txt";
  EXPECT_EQ(single->tree(), std::vector<TreeItem>{one});

  auto md = FileList::scan(root / "lib" / "notes.md");
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().text(), "不支持的文件类型: " + (root / "lib" / "notes.md").string());

  // A folder without novels, even in its subfolders, is a success with an empty list, unlike a
  // missing path.
  auto empty = FileList::scan("empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<0>(empty->value).empty());

  auto relative = FileList::scan("lib");
  ASSERT_TRUE(relative);
  ASSERT_EQ(std::get<0>(relative->value).size(), 1u);
  EXPECT_EQ(std::get<0>(relative->value)[0].id, (root / "lib" / "one.txt").string());

  auto missing = FileList::scan(root / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            (root / "nope").string() + ": No such file or directory (os error 2)");
}

// What `scan` gives as another user than root (who lists anything): the rendered tree,
// or "error: " and the error text.
std::string scan_as_plain_user(const fs::path& root) {
  return in_child([&]() -> std::string {
    // The group has to go first: once setuid has given up root, the process may no longer change
    // its group. A run that doesn't start as root keeps its own user, which is already bound by
    // permissions.
    if (geteuid() == 0 && (setgid(54321) != 0 || setuid(54321) != 0)) return "setuid failed";
    auto list = FileList::scan(root);
    if (!list) return "error: " + list.error().text();
    std::string out;
    render(std::get<0>(list->value), root, "", out);
    for (const auto& it : std::get<0>(list->value)) {
      // Reasons are gathered just for the direct children of top-level items. A folder one level
      // deeper, such as a/z/locked, shows in the tree without a why line.
      for (const auto& child : it.children)
        if (child.unreadable) out += "why: " + child.error + "\n";
    }
    return out;
  });
}

TEST(FileList, AnUnreadableFolderIsMarkedAndTheScanGoesOn) {
  test_support::TempHome home;
  fs::path root = home.root() / "lib";
  write_file(root / "a" / "one.txt", "x");
  write_file(root / "a" / "z" / "locked" / "two.txt", "x");
  write_file(root / "a" / "zz.txt", "x");
  write_file(root / "b.txt", "x");
  // Another user must reach the tree.
  fs::permissions(home.root(), fs::perms::others_exec | fs::perms::others_read,
                  fs::perm_options::add);
  const fs::path locked = root / "a" / "z" / "locked";
  fs::permissions(locked, fs::perms::none);
  const std::string tree = scan_as_plain_user(root);
  // The scanned folder itself unreadable: the error names it.
  fs::permissions(root, fs::perms::none);
  const std::string whole = scan_as_plain_user(root);
  // The outer folder is opened up first because locked can't be reached through it before that.
  fs::permissions(root, fs::perms::owner_all);
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(tree,
            "a/\n"
            "  z/\n"
            "    locked/ 无法读取\n"
            "  one.txt\n"
            "  zz.txt\n"
            "b.txt\n");
  EXPECT_EQ(whole, "error: " + root.string() + ": Permission denied (os error 13)");
}

TEST(FileList, UnreadableItemCarriesItsReason) {
  test_support::TempHome home;
  fs::path root = home.root() / "lib";
  write_file(root / "a" / "locked" / "two.txt", "x");
  write_file(root / "a" / "one.txt", "x");
  fs::permissions(home.root(), fs::perms::others_exec | fs::perms::others_read,
                  fs::perm_options::add);
  fs::permissions(root / "a" / "locked", fs::perms::none);
  const std::string tree = scan_as_plain_user(root);
  fs::permissions(root / "a" / "locked", fs::perms::owner_all);
  EXPECT_EQ(tree, "a/\n  locked/ 无法读取\n  one.txt\nwhy: " + (root / "a" / "locked").string() +
                      ": Permission denied (os error 13)\n");
}

TEST(FileList, NovelExtensionRule) {
  struct Case {
    const char* path;
    bool novel;
  };
  // Nothing is created on disk here, so the name decides. A leading dot starts a hidden name and
  // not an extension, which rules out .txt, while a trailing slash is ignored. Case counts.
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
  // The extension is asked of files; a folder passes with or without it, and an empty string
  // counts as a path that doesn't exist.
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
