/*
 * Drives App the way a user would: a TestDriver mounts it, feeds it keys and exposes the screen,
 * while the stored files lie in a temporary home folder. A typical test writes files under .novel,
 * runs the start-up loading to its end, presses keys, then judges by screen text, cell colours,
 * the router's path and what is left on disk. Files must be in place before the app starts,
 * because loading reads them. Loading also ends when a file is broken, so tests of that kind look
 * at app_error() next.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "kit/ui/test_driver.h"
#include "pages/routes.h"
#include "support/ui_fixture.h"

namespace quire::app {
namespace {

namespace fs = std::filesystem;
using kit::draw::Color;
using kit::draw::Named;
using kit::ui::Key;
using kit::ui::KeyCode;
using kit::ui::TestDriver;

// Shared set-up for the tests. Members are destroyed in reverse order of declaration, so the app
// goes before the driver whose loop it was given, and the temporary home goes last. Keep that
// order when adding members.
class AppTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The app goes before the wait, so that it is no longer there to start more work. Resetting is
    // harmless when app_ is already empty, as in tests that build their own App or have reset it
    // themselves.
    app_.reset();
    EXPECT_TRUE(test_support::wait_for_quiet(driver_));
  }

  // Replaces any earlier history file. The temporary stream is closed at the end of its statement,
  // so the text is on disk before a start that follows.
  void write_history(const std::string& text) {
    fs::create_directories(home_ / ".novel");
    std::ofstream(home_ / ".novel" / "history.json") << text;
  }
  // Starts App with `command` and runs its start-up loading.
  App& start(std::optional<cli::StartCommand> command = std::nullopt) {
    // The new App is built before the assignment destroys an old one. Tests that start twice
    // therefore call app_.reset() first, so that two apps do not share the home folder and the
    // loop.
    app_ = std::make_unique<App>(driver_.loop(), std::move(command));
    driver_.mount(*app_);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this function returns a
    // reference.
    EXPECT_TRUE(driver_.wait_until([&] { return !app_->loading(); })) << "loading never ended";
    return *app_;
  }
  // The row holding `text`, or -1.
  int row_of(const std::string& text) const {
    auto rows = driver_.lines();
    // The topmost match wins, and the text must lie within one row: a text wrapped over two rows
    // is not found.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }
  // The colour of the first cell of `text` on screen.
  Color fg_of(const std::string& text) const {
    int y = row_of(text);
    const auto& buf = driver_.buffer();
    // Three bytes are one Chinese character in UTF-8: "本地小说" gives "本", which is compared with the
    // symbol of a single cell. The text must therefore start with a three-byte character, and that
    // character must not occur further left in the same row.
    std::string first = text.substr(0, 3);
    for (int x = 0; x < buf.area().width; ++x) {
      if (buf.at(x, y).symbol() == first) return buf.at(x, y).fg;
    }
    // Marks the test as failed without stopping it; the caller goes on with a default colour.
    ADD_FAILURE() << "no " << text;
    return {};
  }

  test_support::TempHome temp_;  // first: HOME is set before the rest is made
  const fs::path home_ = temp_.home();
  TestDriver driver_{100, 30};
  std::unique_ptr<App> app_;
};

// The Local entry is listed first although it was read earlier: 08:30 at +08:00 is 00:30 UTC,
// against 08:30 UTC for the Network one. A quick start that opens first.txt thus goes by list
// position, not by time.
const char* kLocalHistory = R"({"local_path": "/books", "histories": [
  ["/books/first.txt", {"type": "Local", "current_chapter": "第一章", "last_read_at": "2024-05-01T08:30:00+08:00",
                        "percent": 0.0, "title": "first.txt"}],
  ["https://example.invalid/b", {"type": "Network", "current_chapter": "c", "last_read_at": "2024-05-01T08:30:00Z",
                        "percent": 0.0, "title": "b", "book_source": "s"}]]})";

TEST_F(AppTest, TheLoadingScreenComesFirstThenTheHomePageWithTheBuiltInTheme) {
  // Built by hand because start() returns only after loading, when the loading screen is already
  // gone.
  app_ = std::make_unique<App>(driver_.loop(), std::nullopt);
  driver_.mount(*app_, true);
  EXPECT_TRUE(app_->loading());
  EXPECT_TRUE(driver_.shows("| 加载缓存中...")) << driver_.screen();
  ASSERT_TRUE(driver_.wait_until([&] { return !app_->loading(); }));
  EXPECT_FALSE(app_->loading());
  EXPECT_FALSE(driver_.shows("加载缓存中..."));
  // The spinner went with the loading screen: no timer keeps redrawing the home page.
  EXPECT_FALSE(driver_.loop().next_deadline().has_value());
  EXPECT_TRUE(driver_.shows("终端小说阅读器 (Terminal reader for novel)"));
  for (const char* e : {"本地小说", "网络小说", "历史记录", "主题设置"})
    EXPECT_TRUE(driver_.shows(e)) << e;
  EXPECT_TRUE(driver_.shows("██"));  // the large title
  // row_of gives -1 for a missing text, which would satisfy "less than" by itself. The shows()
  // checks above rule that out.
  EXPECT_LT(row_of("██"), row_of("终端小说阅读器"));
  EXPECT_LT(row_of("终端小说阅读器"), row_of("本地小说"));
  EXPECT_EQ(fg_of("本地小说"), Color(Named::LightBlue));  // highlighted
  EXPECT_EQ(fg_of("网络小说"), Color::reset());
  EXPECT_EQ(app_->router().path(), routes::kHome);
  // Starting with nothing stored must not write files holding the defaults.
  EXPECT_FALSE(fs::exists(home_ / ".novel" / "theme.json"));
  EXPECT_FALSE(fs::exists(home_ / ".novel" / "history.json"));
}

TEST_F(AppTest, AMalformedHistoryShowsTheErrorDialogWhereOnlyQWorks) {
  write_history("{\"local_path\": null,");
  start();
  ASSERT_TRUE(app_->app_error().has_value());
  EXPECT_TRUE(app_->app_error()->starts_with("history.json 第 1 行第 20 列: syntax error"))
      << *app_->app_error();
  EXPECT_NE(
      app_->app_error()->find("按 r 将此文件改名为 history.json.bad-<时间> 并继续，按 q 退出"),
      std::string::npos);
  EXPECT_TRUE(driver_.shows("错误"));
  EXPECT_TRUE(driver_.shows("按q退出"));
  // Ten bytes are "history.js", so the cut stays within ASCII and does not split a Chinese
  // character.
  EXPECT_TRUE(driver_.shows(app_->app_error()->substr(0, 10)));
  // Capital Q is among the keys without effect here, though it quits from the home page. The r key
  // is left out because it moves the broken file aside and loads again.
  for (Key k : {Key::named(KeyCode::Esc), Key::character('Q'), Key::character('b'),
                Key::named(KeyCode::Enter)}) {
    driver_.press(k);
    EXPECT_FALSE(driver_.ended());
  }
  driver_.press('q');
  EXPECT_TRUE(driver_.ended());
  // The app is destroyed before the file is read, so a write made during its destruction would be
  // noticed too.
  app_.reset();
  std::ifstream in(home_ / ".novel" / "history.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\"local_path\": null,");  // left untouched
}

TEST_F(AppTest, StoredFilesThatAreNotRegularFilesNeverHoldUpTheStart) {
  // One special file per case. An empty error means that the app must reach the home page in spite
  // of it.
  struct Case {
    const char* file;
    bool fifo;  // else a link to /dev/zero
    std::optional<std::string> error;
  };
  const fs::path dir = home_ / ".novel";
  // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no end, so
  // a plain read of either would hang. A bad history is reported in the dialog, while a bad theme
  // gives way to the built-in one.
  const std::vector<Case> cases = {
      {"history.json", true,
       startup_error_text(dir / "history.json",
                          (dir / "history.json").string() + " is not a regular file but a FIFO")},
      {"history.json", false,
       startup_error_text(dir / "history.json",
                          (dir / "history.json").string() + " is not a regular file but a device")},
      {"theme.json", true, std::nullopt},  // the built-in theme
      {"theme.json", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.fifo ? " FIFO" : " /dev/zero"));
    // Clears the previous case: a leftover entry of the same name would make mkfifo or the link
    // fail, and a leftover history would bring up the dialog in the theme cases. For a link,
    // remove_all deletes the link and not its target.
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo((dir / c.file).c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", dir / c.file);
    }
    // A driver and an app per case, since a case that ends with q has finished its driver. The app
    // is declared second and so is destroyed first.
    TestDriver d(100, 30);
    App app(d.loop(), std::nullopt);
    d.mount(app, true);
    EXPECT_TRUE(d.shows("加载缓存中..."));
    ASSERT_TRUE(d.wait_until([&] { return !app.loading(); }));
    EXPECT_EQ(app.app_error(), c.error);
    if (c.error) {
      EXPECT_TRUE(d.shows("错误"));
      d.press('q');
      EXPECT_TRUE(d.ended());
    } else {
      EXPECT_TRUE(d.shows("本地小说"));
      EXPECT_EQ(app.state().theme.highlight, theme::ThemeConfig::default_theme().highlight);
    }
  }
}

TEST_F(AppTest, HomeSelectionMovesWithLowerCaseJKAndTheArrows) {
  start();
  struct Step {
    Key key;
    const char* highlighted;
  };
  // The steps build on one another. Counting the entries from 0, the selection goes 0, 1, 1, 2, 3,
  // 3, 3, 2, 1, so a step inserted in the middle changes what the later ones must expect.
  const std::vector<Step> steps = {
      {Key::character('k'), "本地小说"},  // stays on the first
      {Key::character('j'), "网络小说"},
      {Key::character('J'), "网络小说"},  // upper case does not move
      {Key::named(KeyCode::Down), "历史记录"},
      {Key::character('j'), "主题设置"},
      {Key::character('j'), "主题设置"},  // stays on the last
      {Key::character('K'), "主题设置"},
      {Key::named(KeyCode::Up), "历史记录"},
      {Key::character('k'), "网络小说"},
  };
  for (const auto& s : steps) {
    driver_.press(s.key);
    EXPECT_EQ(fg_of(s.highlighted), Color(Named::LightBlue))
        << s.key.text() << " " << s.highlighted;
  }
}

TEST_F(AppTest, LettersWithCtrlAltOrMetaAreNotTheHomePageKeys) {
  start();
  // The flags stand in the order shift, ctrl, alt, meta.
  const kit::term::Modifiers ctrl{false, true, false, false}, alt{false, false, true, false},
      meta{false, false, false, true};
  for (const auto& mods : {ctrl, alt, meta}) {
    for (char32_t c : {U'j', U'i', U'I', U'b', U'g', U'q', U'Q'}) {
      driver_.press(Key::character(c, mods));
      EXPECT_EQ(fg_of("本地小说"), Color(Named::LightBlue)) << Key::character(c).text();
      EXPECT_FALSE(driver_.shows("选择下一个")) << Key::character(c).text();
      EXPECT_FALSE(driver_.ended()) << Key::character(c).text();
    }
  }
  // Moves off the first entry, so that Alt+K would show if it counted as k: it would bring the
  // highlight back to "本地小说".
  driver_.press('j');
  driver_.press(Key::character('k', alt));
  EXPECT_EQ(fg_of("网络小说"), Color(Named::LightBlue));
  driver_.press(Key::character('I', {true, false, false, false}));  // Shift+I is I
  EXPECT_TRUE(driver_.shows("选择下一个"));
  driver_.press(Key::character('i', alt));  // not I: the panel stays
  EXPECT_TRUE(driver_.shows("选择下一个"));
}

TEST_F(AppTest, TheErrorDialogQuitsOnPlainQOnly) {
  // An unfinished array is enough to bring up the dialog; the wording of the error does not matter
  // here.
  write_history("[");
  start();
  ASSERT_TRUE(app_->app_error().has_value());
  for (const auto& mods : {kit::term::Modifiers{false, true, false, false},
                           kit::term::Modifiers{false, false, true, false},
                           kit::term::Modifiers{false, false, false, true}}) {
    driver_.press(Key::character('q', mods));
    EXPECT_FALSE(driver_.ended());
  }
  driver_.press('q');
  EXPECT_TRUE(driver_.ended());
}

TEST_F(AppTest, TheShortcutPanelTakesThePageKeysUntilI) {
  start();
  driver_.press('i');
  EXPECT_TRUE(driver_.shows("选择下一个"));
  EXPECT_TRUE(driver_.shows("J / ▼"));
  EXPECT_TRUE(driver_.shows("退出程序"));
  // Without the panel, Enter would open an entry and j would move the selection. The path check
  // after the loop and the highlight check after closing show that neither happened underneath.
  for (Key k : {Key::named(KeyCode::Enter), Key::character('j'), Key::character('k'),
                Key::character('b')}) {
    driver_.press(k);
    EXPECT_TRUE(driver_.shows("选择下一个"));
    EXPECT_FALSE(driver_.ended());
  }
  EXPECT_EQ(app_->router().path(), routes::kHome);
  // The panel was opened with i and is closed with I: either case toggles it.
  driver_.press('I');
  EXPECT_FALSE(driver_.shows("选择下一个"));
  EXPECT_EQ(fg_of("本地小说"), Color(Named::LightBlue));  // j did not move
  // The global keys stay on under the panel: Q quits.
  driver_.press('i');
  driver_.press('Q');
  EXPECT_TRUE(driver_.ended());
}

// A page that uses every key it is given, as a page with a dialog open does.
struct GreedyPage : kit::ui::Component {
  void render(kit::ui::Frame&, kit::draw::Rect) const override {}
  // Returning true reports the key as used. The global keys must act even so, which is what the
  // test below relies on.
  bool on_key(const Key&) override { return true; }
};

TEST_F(AppTest, TheGlobalKeysWorkWhateverThePageDoesWithTheKey) {
  start();
  // The route has to exist before navigate() asks for it. The history is then home, /greedy: B
  // steps back to home and g forward again.
  app_->router().add_route("/greedy", [] { return std::make_unique<GreedyPage>(); });
  app_->router().navigate("/greedy");
  driver_.press('B');
  EXPECT_EQ(app_->router().path(), routes::kHome);
  driver_.press('g');
  EXPECT_EQ(app_->router().path(), "/greedy");
  // The counter-check: j is no global key, so the path stays.
  driver_.press('j');
  EXPECT_EQ(app_->router().path(), "/greedy");
  driver_.press('q');
  EXPECT_TRUE(driver_.ended());
}

TEST_F(AppTest, EnterOpensTheEntriesAndBGWalkTheHistory) {
  start();
  driver_.press('j');
  driver_.press(KeyCode::Enter);
  EXPECT_EQ(app_->router().path(), routes::kBookSource);
  EXPECT_FALSE(driver_.shows("本地小说"));  // no page yet: the layout draws nothing
  driver_.press('b');
  EXPECT_EQ(app_->router().path(), routes::kHome);
  EXPECT_TRUE(driver_.shows("本地小说"));
  driver_.press('b');  // at the first entry: nothing
  EXPECT_EQ(app_->router().path(), routes::kHome);
  driver_.press('G');
  EXPECT_EQ(app_->router().path(), routes::kBookSource);
  driver_.press('g');  // at the last entry: nothing
  EXPECT_EQ(app_->router().path(), routes::kBookSource);
  driver_.press('B');  // a new home page: the selection starts on the first entry again
  // Two steps from the first entry reach the third, the reading history. Had the selection stayed
  // on the second entry, they would end on the fourth and the path check below would fail.
  driver_.press('j');
  driver_.press('j');
  driver_.press(KeyCode::Enter);
  EXPECT_EQ(app_->router().path(), routes::kSelectHistory);
  driver_.press('Q');
  EXPECT_TRUE(driver_.ended());
}

TEST_F(AppTest, LocalNovelsOpenAtTheFolderLastUsed) {
  write_history(kLocalHistory);
  start();
  driver_.press(KeyCode::Enter);
  EXPECT_EQ(app_->router().path(), routes::kSelectFile);
  // The state pointer is null when the page carries no state of the requested type, so the test
  // must stop here before the next line dereferences it.
  ASSERT_NE(app_->router().state<fs::path>(), nullptr);
  EXPECT_EQ(*app_->router().state<fs::path>(), "/books");
}

TEST_F(AppTest, GlobalKeysAreOffWhileATextInputIsActive) {
  start();
  // Leaves the home page first, so that b has an entry to go back to. On the home page b does
  // nothing, and an unchanged path would prove nothing.
  driver_.press('j');
  driver_.press(KeyCode::Enter);
  const int holder = 0;  // a text input being edited
  // The address of holder stands for the input that owns the focus; its value plays no part.
  app_->state().focus.take(&holder, kit::ui::Focus::Kind::TextInput);
  for (char32_t c : {U'b', U'g', U'q', U'B', U'Q'}) {
    driver_.press(c);
    EXPECT_FALSE(driver_.ended());
    EXPECT_EQ(app_->router().path(), routes::kBookSource);
  }
  driver_.press(Key::character(U'c', kit::term::Modifiers{false, true, false}));
  EXPECT_TRUE(driver_.ended());  // Ctrl+C still ends
}

TEST_F(AppTest, TheCommandLineChoosesTheOpeningPage) {
  // One command line and what it must open. An empty state means that the page gets no path, which
  // is checked as well.
  struct Case {
    const char* name;
    std::optional<cli::StartCommand> command;
    bool with_history;
    std::string path;
    std::optional<fs::path> state;
  };
  const std::vector<Case> cases = {
      {"none", std::nullopt, true, routes::kHome, std::nullopt},
      {"quick, local first", cli::Quick{}, true, routes::kLocalNovel, fs::path("/books/first.txt")},
      {"quick, no history", cli::Quick{}, false, routes::kHome, std::nullopt},
      {"network", cli::Network{}, false, routes::kBookSource, std::nullopt},
      {"local with a path", cli::Local{fs::path("some/dir")}, false, routes::kSelectFile,
       fs::path("some/dir")},
      {"local", cli::Local{}, false, routes::kSelectFile, std::nullopt},
      {"history", cli::History{}, false, routes::kSelectHistory, std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases share one home folder, so a case without history must delete what an earlier one
    // wrote.
    if (c.with_history)
      write_history(kLocalHistory);
    else
      fs::remove_all(home_ / ".novel");
    TestDriver d;
    App app(d.loop(), c.command);
    d.mount(app);
    ASSERT_TRUE(d.wait_until([&] { return !app.loading(); })) << c.name;
    EXPECT_EQ(app.router().path(), c.path) << c.name;
    const fs::path* state = app.router().state<fs::path>();
    EXPECT_EQ(state != nullptr, c.state.has_value()) << c.name;
    if (state && c.state) {
      EXPECT_EQ(*state, *c.state) << c.name;
    }
    // The home page lies beneath the opening page in the router's history, so b leads there from
    // each of them. In the cases that open at home, b has nowhere to go and the path stays.
    d.press('b');
    EXPECT_EQ(app.router().path(), routes::kHome) << c.name;
  }
}

TEST_F(AppTest, QuickWithANetworkEntryFirstOpensTheBookDetail) {
  write_history(R"({"local_path": null, "histories": [
    ["https://example.invalid/b", {"type": "Network", "current_chapter": "c", "last_read_at": "2024-05-01T08:30:00Z",
                          "percent": 25.0, "title": "书", "book_source": "源"}]]})");
  start(cli::Quick{});
  EXPECT_EQ(app_->router().path(), routes::kBookDetail);
  // The page receives the whole history entry, key and item together, and the state must be asked
  // for by exactly this type.
  const auto* entry = app_->router().state<routes::NetworkHistoryEntry>();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->key, "https://example.invalid/b");
  EXPECT_EQ(entry->item.book_source, "源");
  // The page's own work ends before the test does (it writes into the home folder).
  EXPECT_TRUE(driver_.wait_until([&] { return !driver_.shows("加载中..."); })) << driver_.screen();
}

TEST_F(AppTest, ReadAloudSettingsAreLoadedAfterTheBookSourcesAndWrittenAtRelease) {
  // Absent: the defaults, and the file holds the values in force once released.
  start();
  ASSERT_FALSE(app_->app_error().has_value());
  // A reference into the app's state: the changes below reach what release() writes, and it must
  // not be used after app_.reset().
  auto& config = app_->state().read_aloud->config;
  EXPECT_EQ(config, tts::TTSConfig{});
  EXPECT_FALSE(fs::exists(home_ / ".novel" / "tts_config.json"));
  config.step_volume(true);
  config.auto_play = true;
  config.voice = *tts::Voice::from_id("Zm010");
  app_->release();
  std::ifstream in(home_ / ".novel" / "tts_config.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Compared byte for byte: key order, two-space indent, no newline at the end, and the voice by
  // its id "Zm010", not its key "zm_010". The volume must read 1.1, although the float widened to
  // double would print as 1.10000002.
  EXPECT_EQ(text,
            "{\n  \"volume\": 1.1,\n  \"speed\": 1.0,\n  \"voice\": \"Zm010\",\n"
            "  \"auto_play\": true\n}");

  // Read back by the next start.
  app_.reset();
  start();
  // An exact comparison works because the stored 1.1 must read back as the same float, 1.1f.
  EXPECT_EQ(app_->state().read_aloud->config.volume, 1.1f);
  EXPECT_EQ(app_->state().read_aloud->config.voice.id(), "Zm010");
}

TEST_F(AppTest, AnUnknownVoiceIsAStartUpErrorAndTheFileIsKept) {
  // The voice value fills columns 40 to 46, but the error is expected at column 67, the closing
  // brace, so the place in the message is not that of the bad value.
  const std::string stored =
      R"({"volume": 1.0, "speed": 1.0, "voice": "Zf999", "auto_play": false})";
  fs::create_directories(home_ / ".novel");
  std::ofstream(home_ / ".novel" / "tts_config.json") << stored;
  start();
  ASSERT_TRUE(app_->app_error().has_value());
  EXPECT_TRUE(app_->app_error()->starts_with(
      "tts_config.json 第 1 行第 67 列: unknown variant `Zf999`, expected one of `Zf001`, "))
      << *app_->app_error();
  EXPECT_TRUE(driver_.shows("unknown variant")) << driver_.screen();
  EXPECT_TRUE(driver_.shows("按q退出"));
  // Neither the release nor the destruction may write defaults over a settings file that could not
  // be read.
  app_->release();
  app_.reset();
  std::ifstream in(home_ / ".novel" / "tts_config.json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), stored);
}

TEST_F(AppTest, ABrokenBookSourceListStopsTheLoadingBeforeTheReadAloudSettings) {
  fs::create_directories(home_ / ".novel");
  std::ofstream(home_ / ".novel" / "book_sources.json") << "[";
  // Valid JSON that lacks fields. The closing brace is character 15, the column expected in the
  // second half of the test.
  std::ofstream(home_ / ".novel" / "tts_config.json") << R"({"volume": 1.0})";
  start();
  ASSERT_TRUE(app_->app_error().has_value());
  // "missing field" belongs to the settings file's error. Its absence shows that loading stopped
  // at the book sources, before the settings.
  EXPECT_EQ(app_->app_error()->find("missing field"), std::string::npos) << *app_->app_error();
  // Without the book sources file, the settings file's own error comes next.
  fs::remove(home_ / ".novel" / "book_sources.json");
  app_.reset();
  start();
  ASSERT_TRUE(app_->app_error().has_value());
  EXPECT_TRUE(
      app_->app_error()->starts_with("tts_config.json 第 1 行第 15 列: missing field `speed`"))
      << *app_->app_error();
}

TEST_F(AppTest, RMovesTheFileThatFailedAsideAndStartsWithoutIt) {
  // Each stored record read at start: the broken file goes aside, kept, and the next
  // broken one is offered in turn; then the home page comes with those records empty.
  fs::create_directories(home_ / ".novel");
  std::ofstream(home_ / ".novel" / "history.json") << "{\"local_path\": null,";
  std::ofstream(home_ / ".novel" / "book_sources.json") << "[";
  start();
  ASSERT_TRUE(app_->app_error().has_value());
  EXPECT_TRUE(app_->app_error()->starts_with("history.json 第 ")) << *app_->app_error();
  // The r key renames the file and loads again, so the test waits for loading to end before it
  // looks at the next error.
  driver_.press('r');
  ASSERT_TRUE(driver_.wait_until([&] { return !app_->loading(); }));
  ASSERT_TRUE(app_->app_error().has_value());
  EXPECT_TRUE(app_->app_error()->starts_with("book_sources.json 第 ")) << *app_->app_error();
  driver_.press('r');
  ASSERT_TRUE(driver_.wait_until([&] { return !app_->loading(); }));
  EXPECT_FALSE(app_->app_error().has_value());
  EXPECT_TRUE(driver_.shows("本地小说")) << driver_.screen();
  // The history must be present but empty, which differs from one that was not loaded.
  ASSERT_TRUE(app_->state().history.has_value());
  EXPECT_TRUE(app_->state().history->histories.empty());
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(home_ / ".novel")) {
    const std::string name = e.path().filename().string();
    // What follows ".bad-" is a time that differs from run to run, so only the name before it is
    // kept.
    if (name.find(".bad-") != std::string::npos)
      aside.push_back(name.substr(0, name.find(".bad-")));
  }
  // A directory iterator gives its entries in no fixed order.
  std::sort(aside.begin(), aside.end());
  EXPECT_EQ(aside, (std::vector<std::string>{"book_sources.json", "history.json"}));
  // Going on with an empty history must not write a new file in place of the one moved aside.
  EXPECT_FALSE(fs::exists(home_ / ".novel" / "history.json"));
}

}  // namespace
}  // namespace quire::app
