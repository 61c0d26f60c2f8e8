// The history and theme pages, driven through the whole application root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app.h"
#include "book_source/book_source_cache.h"
#include "cache/history.h"
#include "kit/ui/test_driver.h"
#include "nlohmann/json.hpp"
#include "pages/routes.h"
#include "pages/select_history/select_history.h"
#include "pages/theme_setting/theme_setting.h"
#include "runtime/runtime.h"
#include "support/ui_fixture.h"

namespace quire::pages {
namespace {

namespace fs = std::filesystem;
using kit::draw::Color;
using kit::draw::Named;
using kit::ui::Key;
using kit::ui::KeyCode;
using kit::ui::TestDriver;

// Runs a whole App against a private home folder on a 100 by 40 test screen. A test first puts its
// files under .novel with write(), then calls start(), which builds the App, mounts it and waits
// for loading to end; after that keys go in through driver_, and the checks read the screen, the
// page object or the files. Members are built in the order declared and destroyed in reverse, so
// app_ goes before the driver whose loop it was given, and temp_ goes last.
class PageTest : public ::testing::Test {
 protected:
  // An ofstream makes no folders and write() checks nothing, so without this a test's file would
  // silently be missing.
  void SetUp() override { fs::create_directories(home_ / ".novel"); }
  void TearDown() override {
    app_.reset();
    EXPECT_TRUE(test_support::wait_for_quiet(driver_));  // the pages' cancelled work returns
  }

  fs::path data(const std::string& name) const { return home_ / ".novel" / name; }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(data(name)) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(data(name));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // read() gives an empty string for an absent file, which parse() rejects by throwing, so a
  // missing file fails the test here.
  nlohmann::json read_json(const std::string& name) const {
    return nlohmann::json::parse(read(name));
  }

  app::App& start(cli::StartCommand command) {
    // The new App is built before the assignment destroys an old one, so the tests that start
    // several in a loop reset app_ between rounds.
    app_ = std::make_unique<app::App>(driver_.loop(), std::move(command));
    driver_.mount(*app_);
    EXPECT_TRUE(driver_.wait_until([&] { return !app_->loading(); }));
    driver_.settle();
    return *app_;
  }
  void open_theme_page() {
    start(cli::History{});
    app_->router().navigate(routes::kThemeSetting);
    driver_.settle();
  }
  // Sends each byte as one key, so keys must be ASCII; Enter, Esc and the arrows go through
  // KeyCode.
  void press(const std::string& keys) {
    for (char c : keys) driver_.press(static_cast<char32_t>(c));
  }
  const std::string& path() const { return app_->router().path(); }
  theme::ThemeConfig& theme() { return app_->state().theme; }
  // Null while another page is showing, so the route has to be right before the result is used.
  SelectHistoryPage* history_page() {
    return dynamic_cast<SelectHistoryPage*>(app_->router().page());
  }
  ThemeSettingPage* theme_page() { return dynamic_cast<ThemeSettingPage*>(app_->router().page()); }
  // The row holding `text`, or -1.
  int row_of(const std::string& text) const {
    auto rows = driver_.lines();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  // The foreground of the first cell of `text` on screen.
  Color fg_of(const std::string& text) const {
    const int y = row_of(text);
    if (y < 0) {
      ADD_FAILURE() << "no " << text << "\n" << driver_.screen();
      return {};
    }
    const auto& buf = driver_.buffer();
    const std::string row = driver_.lines()[y];
    // Walk the cells to the column where `text` starts.
    std::string prefix = row.substr(0, row.find(text));
    // x counts cells while prefix.size() counts bytes, so each cell adds the length of its symbol.
    // For a prefix of two 3-byte wide characters, each followed by an empty cell, pos goes 3, 3, 6
    // and x stops at 3, the empty half of the second character; the loop after it moves on to cell
    // 4, where the text starts.
    int x = 0;
    for (std::size_t pos = 0; pos < prefix.size(); ++x) pos += buf.at(x, y).symbol().size();
    while (x < buf.area().width && buf.at(x, y).symbol().empty()) ++x;
    return buf.at(x, y).fg;
  }

  test_support::TempHome temp_;  // first: HOME is set before the rest is made
  const fs::path home_ = temp_.home();
  TestDriver driver_{100, 40};
  std::unique_ptr<app::App> app_;
};

// One [key, item] pair of the history file, for i from 1 to 9, as the day is written as a 0 and
// one digit. Entry 4 is the network book, with a URL as its key; the others are local files keyed
// by path, so entry(2) is /books/novel2.txt, read on 2024-05-02.
std::string entry(int i) {
  const std::string n = std::to_string(i);
  if (i == 4) {
    return R"(["https://example.invalid/book/4", {"type": "Network", "current_chapter": "第四章 远行",
      "last_read_at": "2024-05-01T08:30:00+08:00", "percent": 75.0, "title": "网络书", "book_source": "书源甲"}])";
  }
  return R"(["/books/novel)" + n + R"(.txt", {"type": "Local", "current_chapter": "第)" + n +
         R"(章", "last_read_at": "2024-05-0)" + n +
         R"(T21:05:00Z", "percent": 12.5, "title": "novel)" + n + R"(.txt"}])";
}

std::string five_entries() {
  std::string s = R"({"local_path": null, "histories": [)";
  for (int i = 1; i <= 5; ++i) s += (i > 1 ? "," : "") + entry(i);
  return s + "]}";
}

TEST_F(PageTest, HistoryWithoutAFileShowsTheEmptyMessage) {
  start(cli::History{});
  EXPECT_EQ(path(), routes::kSelectHistory);
  EXPECT_TRUE(driver_.shows("历史记录"));
  EXPECT_TRUE(driver_.shows("暂无历史记录")) << driver_.screen();
  // The counter shows 1 while nothing is selected, even over an empty list.
  EXPECT_TRUE(driver_.shows("1/0 条"));
  press("d");  // nothing under the cursor: no confirmation
  EXPECT_FALSE(history_page()->confirm_open());
  EXPECT_FALSE(driver_.shows("确认删除该历史记录吗？"));
  EXPECT_FALSE(fs::exists(data("history.json")));
}

TEST_F(PageTest, HistoryEntriesShowTitleChapterSourceAndProgress) {
  write("history.json", five_entries());
  start(cli::History{});
  // The expected text goes through the cache's own parser and formatter, so no local time is
  // written into the test.
  const std::string when =
      cache::DateTime::parse_rfc3339("2024-05-01T21:05:00Z")->format("%Y-%m-%d %H:%M:%S");
  EXPECT_TRUE(driver_.shows("12.50% " + when)) << driver_.screen();
  EXPECT_TRUE(driver_.shows("novel1.txt"));
  EXPECT_TRUE(driver_.shows("第1章"));
  EXPECT_TRUE(driver_.shows("本地小说"));
  EXPECT_TRUE(driver_.shows("1/5 条"));
  // The fifth entry is below the first frame: moving down brings it into view.
  press("jjjj");
  // A fresh page has no selection and the first j lands on index 0, so four of them reach index 3,
  // the network entry.
  EXPECT_TRUE(driver_.shows("书源：书源甲")) << driver_.screen();
  const std::string when4 =
      cache::DateTime::parse_rfc3339("2024-05-01T08:30:00+08:00")->format("%Y-%m-%d %H:%M:%S");
  EXPECT_TRUE(driver_.shows("75.00% " + when4)) << driver_.screen();
  EXPECT_TRUE(driver_.shows("4/5 条"));
  // The entry under the cursor is drawn in the "selected" style.
  EXPECT_EQ(fg_of("第四章 远行"), Color(Named::LightGreen));
  EXPECT_NE(fg_of("第3章"), Color(Named::LightGreen));
}

TEST_F(PageTest, HistoryDeleteKeys) {
  // Control characters in keys stand for special keys, mapped in the loop below: \n for Enter,
  // \x1b for Esc, \x02 for Right. The first j selects index 0, so jjj puts the cursor on index 2,
  // which the counter shows as 3/5.
  struct Case {
    std::string keys;
    std::size_t left;  // entries in the file afterwards
    std::optional<std::size_t> cursor;
    std::string counter;
  };
  const std::vector<Case> cases = {
      {"jjjd\n", 5, 2, "3/5 条"},  // Enter right after D cancels: the focus is on 取消
      {"jjjdn", 5, 2, "3/5 条"},
      {"jjjdy", 4, 1, "2/4 条"},     // the third of five: the cursor goes to the second
      {"jdy", 4, 0, "1/4 条"},       // the first: the cursor stays on the first
      {"jjjd\x1b", 5, 2, "3/5 条"},  // Esc cancels
      {"jd\x02\n", 4, 0, "1/4 条"},  // Right, then Enter on 确认
      {"jdd", 5, 0, "1/5 条"},       // D again closes it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // Written afresh for each case, since the confirmed deletions change it on disk.
    write("history.json", five_entries());
    start(cli::History{});
    for (char k : c.keys) {
      if (k == '\n') {
        driver_.press(KeyCode::Enter);
      } else if (k == '\x1b') {
        driver_.press(KeyCode::Esc);
      } else if (k == '\x02') {
        driver_.press(KeyCode::Right);
      } else {
        driver_.press(static_cast<char32_t>(k));
      }
    }
    EXPECT_FALSE(history_page()->confirm_open());
    EXPECT_EQ(read_json("history.json")["histories"].size(), c.left);  // on disk at once
    EXPECT_EQ(history_page()->cursor().selected, c.cursor);
    EXPECT_TRUE(driver_.shows(c.counter)) << driver_.screen();
    EXPECT_EQ(path(), routes::kSelectHistory);
    app_.reset();
  }
}

TEST_F(PageTest, DeletingTheOnlyEntryLeavesAnEmptyListAndTheCursorAtZero) {
  write("history.json", R"({"local_path": "/books", "histories": [)" + entry(1) + "]}");
  start(cli::History{});
  press("jdy");
  EXPECT_TRUE(driver_.shows("暂无历史记录"));
  EXPECT_TRUE(driver_.shows("1/0 条"));
  // The emptied list keeps a selection of 0, unlike a fresh page, where nothing is selected. The
  // folder in local_path survives the rewrite of the file.
  EXPECT_EQ(history_page()->cursor().selected, 0u);
  const auto saved = read_json("history.json");
  EXPECT_TRUE(saved["histories"].empty());
  EXPECT_EQ(saved["local_path"], "/books");
}

TEST_F(PageTest, EnterOpensTheEntryUnderTheCursor) {
  write("history.json", five_entries());
  start(cli::History{});
  driver_.press(KeyCode::Enter);  // nothing selected: nothing happens
  EXPECT_EQ(path(), routes::kSelectHistory);
  press("jj");
  driver_.press(KeyCode::Enter);
  EXPECT_EQ(path(), routes::kLocalNovel);
  // The route carries a bare path for a local entry and a NetworkHistoryEntry for a network one.
  // The ASSERT ends the test before a null state could be dereferenced.
  ASSERT_NE(app_->router().state<fs::path>(), nullptr);
  EXPECT_EQ(*app_->router().state<fs::path>(), fs::path("/books/novel2.txt"));
  app_->router().back();
  driver_.settle();
  press("k");  // a fresh visit: no entry selected; Up selects the first
  press("k");  // and wraps to the last
  EXPECT_EQ(history_page()->cursor().selected, 4u);
  press("k");  // the network entry
  driver_.press(KeyCode::Enter);
  EXPECT_EQ(path(), routes::kBookDetail);
  const auto* e = app_->router().state<routes::NetworkHistoryEntry>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->key, "https://example.invalid/book/4");
  EXPECT_EQ(e->item.book_source, "书源甲");
}

TEST_F(PageTest, HistoryIsReadOncePerVisit) {
  write("history.json", R"({"local_path": null, "histories": [)" + entry(1) + "]}");
  start(cli::History{});
  EXPECT_TRUE(driver_.shows("1/1 条"));
  // Changed behind the open page: the counter has to stay at 1/1 until the page is left and
  // entered again, when it becomes 1/5.
  write("history.json", five_entries());
  press("jk");  // redraws of the same visit keep what was read
  EXPECT_TRUE(driver_.shows("1/1 条")) << driver_.screen();
  app_->router().navigate(routes::kHome);
  driver_.settle();
  app_->router().back();
  driver_.settle();
  EXPECT_TRUE(driver_.shows("1/5 条")) << driver_.screen();
  // An unreadable file on a visit: an empty list and no error on the page.
  write("history.json", "{not json");
  // Forward goes to the home page again, so that back makes a new visit and with it a new read of
  // the file.
  app_->router().forward();
  driver_.settle();
  app_->router().back();
  driver_.settle();
  EXPECT_TRUE(driver_.shows("暂无历史记录")) << driver_.screen();
  EXPECT_FALSE(driver_.shows("错误"));
}

TEST_F(PageTest, HistoryShortcutPanelRowsFollowTheConfirmation) {
  write("history.json", five_entries());
  start(cli::History{});
  press("i");
  EXPECT_TRUE(driver_.shows("删除选中的历史记录")) << driver_.screen();
  EXPECT_TRUE(driver_.shows("L / ► / Enter"));
  press("j");  // the list does not move under the panel
  press("i");
  // Still no selection: the panel swallowed the j, and the second i has closed it. The next keys
  // select the first entry, open the confirmation and show the panel again, now with the rows of
  // the dialog.
  EXPECT_EQ(history_page()->cursor().selected, std::nullopt);
  press("jdi");
  EXPECT_TRUE(driver_.shows("切换确定/取消")) << driver_.screen();
  EXPECT_TRUE(driver_.shows("取消删除"));
  EXPECT_FALSE(driver_.shows("删除选中的历史记录"));
}

TEST_F(PageTest, EscClosesWhatWasOpenedLastFirst) {
  write("history.json", five_entries());
  start(cli::History{});
  press("jd");  // the confirmation
  ASSERT_TRUE(history_page()->confirm_open());
  press("i");  // the shortcut panel over it
  ASSERT_TRUE(history_page()->shortcuts_shown());
  driver_.press(KeyCode::Esc);
  EXPECT_FALSE(history_page()->shortcuts_shown());
  EXPECT_TRUE(history_page()->confirm_open()) << "the dialog under the panel stays";
  driver_.press(KeyCode::Esc);
  EXPECT_FALSE(history_page()->confirm_open());
  // All five are left: closing the dialog with Esc deletes nothing.
  EXPECT_EQ(read_json("history.json")["histories"].size(), 5u);
  // The panel alone closes with Esc as with i, on the page it belongs to.
  press("i");
  driver_.press(KeyCode::Esc);
  EXPECT_FALSE(history_page()->shortcuts_shown());
  EXPECT_EQ(path(), routes::kSelectHistory);
}

TEST_F(PageTest, ThemeRowsShowTheColoursAndAPresetAppliesEverywhere) {
  open_theme_page();
  for (const char* row : {"Text Color", "Primary Color", "Warning Color", "Error Color",
                          "Success Color", "Info Color"})
    EXPECT_TRUE(driver_.shows(row)) << row;
  EXPECT_TRUE(driver_.shows("主题设置"));
  EXPECT_NE(row_of("LightBlue"), -1);
  // row_of() gives the topmost match, so equal rows mean that LightBlue is first named on the
  // Primary Color line.
  EXPECT_EQ(row_of("Primary Color"), row_of("LightBlue"));
  EXPECT_EQ(fg_of("Text Color"), Color(Named::LightBlue));  // highlighted row: primary
  press("j");
  driver_.press(KeyCode::Enter);
  EXPECT_EQ(theme_page()->editing(), 1u);
  EXPECT_TRUE(driver_.shows(ThemeSettingPage::kPlaceholder));
  EXPECT_TRUE(driver_.shows("➤ LightBlue")) << driver_.screen();  // starts on the current colour
  // The two leading spaces tell a preset from a longer name that ends the same way: "  Red" does
  // not match inside "  LightRed". LightBlue is left out because the cursor mark stands in front
  // of it.
  for (const char* p :
       {"Reset", "Black", "White", "Red", "Green", "Yellow", "Blue", "Magenta", "Gray", "DarkGray",
        "LightRed", "LightGreen", "LightYellow", "LightMagenta", "LightCyan"})
    EXPECT_NE(row_of(std::string("  ") + p), -1) << p;
  // LightCyan is on the list, and without the two spaces it would match here.
  EXPECT_EQ(row_of("  Cyan"), -1);  // not a preset
  press("kkk");
  EXPECT_TRUE(driver_.shows("➤ LightRed")) << driver_.screen();
  driver_.press(KeyCode::Enter);
  EXPECT_EQ(theme_page()->editing(), std::nullopt);
  EXPECT_EQ(theme().colors.primary_color, Color(Named::LightRed));
  // The derived styles have followed the new colour, as from_colors() would build them; the file
  // checks below sample three of them.
  EXPECT_EQ(theme(), theme::ThemeConfig::from_colors(theme().colors));
  EXPECT_EQ(fg_of("Primary Color"), Color(Named::LightRed));  // the highlight, redrawn
  const auto saved = read_json("theme.json");
  EXPECT_EQ(saved["colors"]["primaryColor"], "LightRed");
  EXPECT_EQ(saved["highlight"]["fg"], "LightRed");
  EXPECT_EQ(saved["novel"]["chapter"]["fg"], "LightRed");
  EXPECT_EQ(saved["loadingModal"]["border"]["fg"], "LightRed");
}

TEST_F(PageTest, ThemeTypedColours) {
  // row counts from 0 at Text Color, so 4 is Success Color. stored is the form the file gets: hex
  // digits in upper case, a name in its own spelling, "light grey" as White, and a number kept as
  // a string.
  struct Case {
    int row;
    std::string typed;
    const char* key;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {4, "#00ff00", "successColor", "#00FF00"},
      {5, "cyan", "infoColor", "Cyan"},
      {0, "light grey", "textColor", "White"},
      {2, "208", "warningColor", "208"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The cases share one home, so each later one opens on the theme.json written before it; each
    // then looks at its own key alone.
    open_theme_page();
    for (int i = 0; i < c.row; ++i) press("j");
    driver_.press(KeyCode::Enter);
    // s moves the keys into the text box; before it, letters act as commands of the preset list.
    press("s");
    press(c.typed);
    EXPECT_FALSE(driver_.shows("Failed to parse Colors"));
    driver_.press(KeyCode::Enter);
    EXPECT_EQ(theme_page()->editing(), std::nullopt);
    // Text input has to be given back, or later letters would still be typed instead of acting as
    // shortcuts.
    EXPECT_FALSE(app_->state().focus.text_input());
    EXPECT_EQ(read_json("theme.json")["colors"][c.key], c.stored);
    app_.reset();
  }
}

TEST_F(PageTest, ThemeBadColourKeepsEditingAndLettersAreTyped) {
  open_theme_page();
  driver_.press(KeyCode::Enter);
  press("s");
  press("qbgi");  // typed, not quit, back, forward or help
  EXPECT_FALSE(driver_.ended());
  EXPECT_EQ(path(), routes::kThemeSetting);
  EXPECT_FALSE(theme_page()->help_shown());
  EXPECT_TRUE(driver_.shows("qbgi"));
  // Shown while typing, before Enter. Enter then refuses the text, leaves the editor open on row 0
  // and writes no file.
  EXPECT_TRUE(driver_.shows("Failed to parse Colors")) << driver_.screen();
  driver_.press(KeyCode::Enter);
  EXPECT_TRUE(app_->state().focus.text_input());
  EXPECT_EQ(theme_page()->editing(), 0u);
  EXPECT_FALSE(fs::exists(data("theme.json")));
  // Esc while typing clears the box and stops typing; Esc again closes the editor.
  driver_.press(KeyCode::Esc);
  EXPECT_FALSE(app_->state().focus.text_input());
  EXPECT_FALSE(driver_.shows("qbgi"));
  EXPECT_TRUE(driver_.shows(ThemeSettingPage::kPlaceholder));
  EXPECT_EQ(theme_page()->editing(), 0u);
  driver_.press(KeyCode::Esc);
  EXPECT_EQ(theme_page()->editing(), std::nullopt);
  EXPECT_TRUE(driver_.shows("Primary Color"));
}

TEST_F(PageTest, ThemeResetWritesTheBuiltInThemeOverAHandEditedFile) {
  // The edits below touch single fields, so the other styles still belong to the default colours
  // although the primary one is now Red. They are saved before the App starts, so that it loads
  // them.
  theme::ThemeConfig edited = theme::ThemeConfig::from_colors(theme::ThemeColors::default_colors());
  edited.colors.primary_color = Color(Named::Red);
  edited.empty = edited.empty.with_fg(Color(Named::Magenta));  // off the derivation rule
  ASSERT_TRUE(edited.save());
  open_theme_page();
  // The style comes from the file as written and is not derived again from the colours.
  EXPECT_EQ(theme().empty.fg, Color(Named::Magenta));
  press("d");
  EXPECT_TRUE(theme_page()->reset_open());
  EXPECT_TRUE(driver_.shows("重置主题"));
  EXPECT_TRUE(driver_.shows("是否确定要重置主题？"));
  press("n");
  EXPECT_FALSE(theme_page()->reset_open());
  EXPECT_EQ(theme().empty.fg, Color(Named::Magenta));
  press("D");
  press("y");
  EXPECT_FALSE(theme_page()->reset_open());
  EXPECT_EQ(theme(), theme::ThemeConfig::default_theme());
  // Parsed back from disk, so the reset has reached the file as well as the running theme.
  EXPECT_EQ(theme::parse_theme(read("theme.json")).value(), theme::ThemeConfig::default_theme());
}

TEST_F(PageTest, ThemeHelpRowsAndAnUnwritableDataDirectory) {
  open_theme_page();
  press("i");
  for (const char* row : {"选择下一个", "选择上一个", "确认选择", "重置主题"})
    EXPECT_TRUE(driver_.shows(row)) << row;
  press("jd");  // nothing but i while the panel is shown
  EXPECT_EQ(theme_page()->position(), 0u);
  EXPECT_FALSE(theme_page()->reset_open());
  press("i");
  // "theme.json" cannot be written (a folder stands in its place): the colour still
  // applies for this run, with no message.
  fs::create_directories(data("theme.json"));
  driver_.press(KeyCode::Enter);
  press("j");  // Reset -> Black
  driver_.press(KeyCode::Enter);
  EXPECT_EQ(theme().colors.text_color, Color(Named::Black));
  EXPECT_TRUE(fs::is_directory(data("theme.json")));
  EXPECT_FALSE(driver_.shows("错误"));
}

}  // namespace
}  // namespace quire::pages

namespace quire::pages {
namespace {

// Calls release() several times on one App to show that it writes when the sources have changed
// since the last write: a new source is written, the same one again is not, and a renamed one is.
// The failed write arrives as a thrown Panic, which the test catches to check its message.
TEST_F(PageTest, BookSourcesAreWrittenAtReleaseOnlyWhenChangedAndAFailedWriteIsThePanic) {
  start(cli::History{});
  app_->release();  // unchanged: nothing written
  EXPECT_FALSE(fs::exists(data("book_sources.json")));
  auto& sources = app_->state().book_sources;
  ASSERT_TRUE(sources);
  book_source::BookSource s;
  s.book_source_name = "甲";
  s.book_source_url = "http://a.invalid";
  sources->import_source(s);
  app_->release();
  EXPECT_EQ(read_json("book_sources.json")["book_sources"][0]["bookSourceName"], "甲");
  sources->import_source(s);  // the same again: unchanged
  // Removed so that a write by the next release() would show as a new file.
  fs::remove(data("book_sources.json"));
  app_->release();
  EXPECT_FALSE(fs::exists(data("book_sources.json")));
  // A folder where the file goes: the write fails, which ends the program.
  s.book_source_name = "乙";
  // The same URL with a new name counts as a change, which makes release() try the write.
  sources->import_source(s);
  fs::create_directories(data("book_sources.json"));
  try {
    app_->release();
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_TRUE(p.message().starts_with("save book source cache failed: ")) << p.message();
  }
}

}  // namespace
}  // namespace quire::pages
