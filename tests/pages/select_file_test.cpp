/*
 * Opens a file browsing page on real files in a temporary home, presses keys and compares the
 * drawn tree rows, the route and the stored path. The fixture sets the route before it builds the
 * page and then waits for the scan, since the rows are complete only after it. Choosing a novel is
 * checked through the router, which must hold the novel route with the file's path as its state.
 * Some tests destroy the page and open another in the same fixture to see what is remembered
 * between visits.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../novel/test_util.h"
#include "cache/history.h"
#include "kit/ui/router.h"
#include "kit/ui/test_driver.h"
#include "page_fixture.h"
#include "pages/routes.h"
#include "pages/select_file/select_file.h"
#include "text/width.h"
#include "theme/theme.h"

namespace quire::pages {
namespace {

namespace fs = std::filesystem;
using kit::ui::Key;
using kit::ui::KeyCode;
using kit::ui::TestDriver;
using novel::testing::write_file;

// The page is a member of the derived struct, so it is destroyed before the driver, router and
// context that it uses from the base.
struct Fixture : testing::PageFixture {
  explicit Fixture(int w = 80, int h = 24) : PageFixture(w, h, routes::kHome) {}
  // The page, started at `start` (or with no route state).
  SelectFilePage& open(std::optional<fs::path> start) {
    if (start) router.navigate(routes::kSelectFile, *start);
    // The new page is built before the assignment destroys an old one, so tests that open a second
    // page reset the pointer first. The wait below uses EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    page = std::make_unique<SelectFilePage>(ctx);
    driver.mount(*page);
    EXPECT_TRUE(driver.wait_until([&] { return !page->scanning(); }));
    return *page;
  }
  std::unique_ptr<SelectFilePage> page;
};

// The tree rows as shown, without the frame.
std::vector<std::string> tree_rows(const TestDriver& d) {
  std::vector<std::string> out;
  const auto lines = d.lines();
  // Row 4 is the first one below the tree's top border, and the last line is the bottom border.
  // Trailing spaces and blank rows are dropped, so the result has one entry per visible tree row,
  // with its ">" marker, indent and arrow.
  for (std::size_t y = 4; y + 1 < lines.size(); ++y) {
    std::string row = lines[y].substr(3, lines[y].size() - 6);  // "│" is 3 bytes
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (!row.empty()) out.push_back(row);
  }
  return out;
}

TEST(SelectFilePage, ComingBackShowsTheTreeAsItWasLeft) {
  Fixture f;
  const fs::path root = f.home.root() / "novels";
  write_file(root / "甲" / "一.txt", "x");
  write_file(root / "甲" / "二.txt", "x");
  write_file(root / "乙.txt", "x");
  f.open(root);
  f.driver.press('l');  // opens 甲
  f.driver.press('j');
  f.driver.press('j');  // on 二.txt
  // These rows include the marker and the open folder's arrow, so comparing them later checks both
  // the highlight and which folders are open. The four rows are the folder 甲, its two files and 乙.
  const auto left = tree_rows(f.driver);
  ASSERT_EQ(left.size(), 4u) << f.driver.screen();
  f.page.reset();  // off to the novel
  f.open(root);    // and back, the route's folder
  EXPECT_EQ(tree_rows(f.driver), left);
  f.page.reset();
  // Without a folder of its own the page opens the folder last browsed, not the working one.
  f.router.navigate(routes::kSelectFile);
  // With no argument `open` does not navigate, so the route set just above stays without a folder.
  f.open(std::nullopt);
  EXPECT_EQ(f.page->folder(), root);
  EXPECT_EQ(tree_rows(f.driver), left);
  // Another folder starts collapsed.
  f.page.reset();
  f.open(root / "甲");
  // The remembered state belongs to the other folder, so the highlight starts on the first row.
  EXPECT_EQ(tree_rows(f.driver), (std::vector<std::string>{">   一.txt", "    二.txt"}));
}

TEST(SelectFilePage, FoldersFirstCollapsedThenNamesByBytes) {
  Fixture f;
  const fs::path root = f.home.root() / "novels";
  write_file(root / "a" / "b" / "c.txt", "x");
  fs::create_directories(root / "a" / "d");
  write_file(root / "e.TXT", "x");
  write_file(root / "f.txt", "x");
  write_file(root / "Zeta.txt", "x");
  write_file(root / "alpha.txt", "x");
  write_file(root / "x.txt" / "in.txt", "x");  // a folder named like a novel
  f.open(root);
  // Byte order puts "Zeta" before "alpha", as capital letters have lower values. "e.TXT" is left
  // out because the ending is matched by case, and "x.txt" counts as a folder in spite of its
  // name.
  EXPECT_EQ(tree_rows(f.driver), (std::vector<std::string>{"> ▶ a", "  ▶ x.txt", "    Zeta.txt",
                                                           "    alpha.txt", "    f.txt"}))
      << f.driver.screen();
  f.driver.press('l');
  f.driver.press('j');
  f.driver.press(KeyCode::Enter);  // Enter on a folder opens it
  EXPECT_EQ(tree_rows(f.driver)[0], "  ▼ a");
  EXPECT_EQ(tree_rows(f.driver)[1], ">   ▼ b");
  EXPECT_EQ(tree_rows(f.driver)[2], "        c.txt");
  f.driver.press(KeyCode::Down);
  f.driver.press(KeyCode::Enter);
  EXPECT_EQ(f.router.path(), routes::kLocalNovel);
  // The state pointer is checked first because the next line dereferences it.
  ASSERT_NE(f.router.state<fs::path>(), nullptr);
  EXPECT_EQ(*f.router.state<fs::path>(), root / "a" / "b" / "c.txt");
}

TEST(SelectFilePage, CollapseAndMoveKeys) {
  Fixture f;
  const fs::path root = f.home.root() / "novels";
  write_file(root / "a" / "one.txt", "x");
  write_file(root / "z.txt", "x");
  f.open(root);
  f.driver.press(KeyCode::Right);
  f.driver.press('j');
  EXPECT_EQ(tree_rows(f.driver)[1], ">     one.txt");
  // The first key only moves the highlight up to the folder and leaves it open; closing takes a
  // second one.
  f.driver.press('h');            // from a leaf: to its folder
  f.driver.press(KeyCode::Left);  // and closes it
  EXPECT_EQ(tree_rows(f.driver), (std::vector<std::string>{"> ▶ a", "    z.txt"}));
  f.driver.press(KeyCode::Down);
  f.driver.press('k');
  // A capital J moves down here, unlike in the chapter reader, where capital letters do nothing.
  f.driver.press('J');
  EXPECT_EQ(tree_rows(f.driver)[1], ">   z.txt");
}

TEST(SelectFilePage, EmptyFolderSingleFileAndUndecodableName) {
  {
    Fixture f;
    // Neither an empty subfolder nor a file of another type counts as a novel, so the page shows
    // its hint in place of a tree.
    fs::create_directories(f.home.root() / "empty" / "sub");
    write_file(f.home.root() / "empty" / "notes.md", "x");
    f.open(f.home.root() / "empty");
    EXPECT_TRUE(f.driver.shows("未搜索到小说文件，请确认路径是否正确，或按s"));
  }
  {
    Fixture f;
    const fs::path file = f.home.root() / "one.txt";
    write_file(file, "x");
    f.open(file);
    EXPECT_EQ(tree_rows(f.driver), std::vector<std::string>{">   one.txt"});
    f.driver.press(KeyCode::Enter);
    EXPECT_EQ(*f.router.state<fs::path>(), file);
  }
  {
    Fixture f;
    // The two bytes are not valid UTF-8. Each is drawn as U+FFFD, but the route must carry the
    // original name, since a path built from the drawn text would not find the file.
    const fs::path file = f.home.root() / "dir" / "bad\xff\xfename.txt";
    write_file(file, "x");
    f.open(f.home.root() / "dir");
    EXPECT_EQ(tree_rows(f.driver), std::vector<std::string>{">   bad\uFFFD\uFFFDname.txt"});
    f.driver.press(KeyCode::Enter);
    EXPECT_EQ(*f.router.state<fs::path>(), file);  // the real bytes
  }
}

TEST(SelectFilePage, StartsInTheWorkingDirectoryWithoutARoutePath) {
  Fixture f;
  write_file(f.home.root() / "cwd" / "here.txt", "x");
  // This changes the directory of the whole process, so it has to happen before the page is built
  // and be undone afterwards.
  fs::current_path(f.home.root() / "cwd");  // TempHome puts it back
  f.open(std::nullopt);
  EXPECT_EQ(f.page->folder(), f.home.root() / "cwd");
  EXPECT_TRUE(f.driver.shows("here.txt"));
}

TEST(SelectFilePage, WrongFileTypeDialogStaysWhileTheKeysWork) {
  Fixture f;
  write_file(f.home.root() / "notes.md", "x");
  write_file(f.home.root() / "novels" / "n.txt", "x");
  f.open(f.home.root() / "notes.md");
  EXPECT_TRUE(f.driver.shows("加载失败:不支持的文件类型"));
  EXPECT_TRUE(f.driver.shows("错误"));
  f.driver.press(KeyCode::Esc);
  EXPECT_TRUE(f.driver.shows("加载失败:不支持的文件类型"));
  // The path input works under the dialog; a good scan leaves the dialog up.
  f.driver.press('s');
  EXPECT_TRUE(f.focus.text_input());
  // Ctrl+U empties the box, which still holds the earlier path; without it the new path would be
  // added to the old one.
  f.driver.press(Key::character(U'u', {.ctrl = true}));
  f.type((f.home.root() / "novels").string());
  f.driver.press(KeyCode::Enter);
  ASSERT_TRUE(f.driver.wait_until([&] { return !f.page->scanning(); }));
  EXPECT_TRUE(f.driver.shows("n.txt"));
  EXPECT_TRUE(f.driver.shows("加载失败:不支持的文件类型"));
  // The dialog is still up, yet Enter reaches the tree and opens the highlighted novel.
  f.driver.press(KeyCode::Enter);
  EXPECT_EQ(f.router.path(), routes::kLocalNovel);
}

TEST(SelectFilePage, PathInputChecksAndSubmits) {
  Fixture f;
  write_file(f.home.root() / "first" / "1.txt", "x");
  write_file(f.home.root() / "second" / "2.txt", "x");
  write_file(f.home.root() / "notes.md", "x");
  f.open(f.home.root() / "first");
  EXPECT_TRUE(f.driver.shows(f.home.root().string() + "/first"));  // the folder in the box
  f.driver.press('s');
  f.driver.press(Key::character(U'u', {.ctrl = true}));
  EXPECT_TRUE(f.driver.shows(SelectFilePage::kPlaceholder));
  struct Case {
    std::string path;
    std::string message;
  };
  // Messages appear while typing, before Enter. A missing path and an existing file of the wrong
  // type give different ones, and the box is cleared between the two.
  for (const auto& c : {Case{"/no/such/place", "路径不存在"},
                        Case{(f.home.root() / "notes.md").string(), "文件格式不正确"}}) {
    f.type(c.path);
    EXPECT_TRUE(f.driver.shows(c.message)) << c.path;
    f.driver.press(Key::character(U'u', {.ctrl = true}));
  }
  f.type("/no/such/place");
  f.driver.press(KeyCode::Enter);
  EXPECT_TRUE(f.focus.text_input());  // refused: still editing
  // Neither opening the page through the route nor a refused path sets the stored path; it appears
  // only after the accepted submit below.
  EXPECT_FALSE(f.history->local_path);
  f.driver.press('b');  // typed, not the back key
  f.driver.press(Key::character(U'u', {.ctrl = true}));
  // The detour through ".." checks that the path is stored in its resolved form and not as it was
  // typed.
  f.type((f.home.root() / "second" / ".." / "second").string());
  f.driver.press(KeyCode::Enter);
  EXPECT_FALSE(f.focus.text_input());
  ASSERT_TRUE(f.driver.wait_until([&] { return !f.page->scanning(); }));
  EXPECT_TRUE(f.driver.shows("2.txt"));
  EXPECT_FALSE(f.driver.shows("1.txt"));
  EXPECT_EQ(f.history->local_path, fs::canonical(f.home.root() / "second").string());
}

TEST(SelectFilePage, HelpRows) {
  Fixture f;
  write_file(f.home.root() / "n" / "a.txt", "x");
  write_file(f.home.root() / "n" / "b.txt", "x");
  f.open(f.home.root() / "n");
  f.driver.press('i');
  testing::expect_shortcut_rows(f.driver, {{"展开文件夹", "L / ► / Enter"},
                                           {"折叠文件夹", "H / ◄"},
                                           {"选择下一个", "J / ▼"},
                                           {"选择上一个", "K / ▲"},
                                           {"选择小说文件", "Enter"},
                                           {"开始输入路径", "S"}});
  f.driver.press('j');  // the tree does not move under the panel
  f.driver.press('I');
  EXPECT_FALSE(f.driver.shows("展开文件夹"));
  // The marker is still on the first file, so the 'j' pressed under the panel was not kept and
  // applied later.
  EXPECT_EQ(tree_rows(f.driver)[0], ">   a.txt");
}

}  // namespace
}  // namespace quire::pages
