// Read-aloud in the reading view: the settings panel, and the content reader's keys,
// highlight, status and automatic moves, over a speech engine whose samples tell which
// segment and voice they are, played into an audio output the test pulls itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_novel.h"
#include "page_fixture.h"
#include "pages/reading/content_reader.h"
#include "pages/reading/read_novel.h"
#include "pages/reading/tts_setting.h"
#include "tts/config.h"
#include "tts/engine_state.h"

namespace quire::pages {
namespace {

namespace fs = std::filesystem;
using kit::draw::Color;
using kit::ui::Key;
using kit::ui::KeyCode;
using testing::FakeNovel;

constexpr tts::audio::Format kDevice{1, 24000};
constexpr std::size_t kClip = 2400;  // samples per segment: 0.1 s

// The value every sample of a segment's clip holds: its segment (from 1), negative in
// the voice "BfVale".
float marker(std::size_t segment, std::string_view voice) {
  const float v = static_cast<float>(segment + 1) / 100.0f;
  return voice == "BfVale" ? -v : v;
}

// Sample levels as heard, compared to a tolerance of resampling.
struct Levels {
  std::vector<float> v;
  Levels(std::vector<float> l) : v(std::move(l)) {}
  Levels(std::initializer_list<float> l) : v(l) {}
  friend bool operator==(const Levels& a, const Levels& b) {
    if (a.v.size() != b.v.size()) return false;
    for (std::size_t i = 0; i < a.v.size(); ++i)
      if (std::abs(a.v[i] - b.v[i]) > 1e-3f) return false;
    return true;
  }
  friend std::ostream& operator<<(std::ostream& o, const Levels& l) {
    for (float x : l.v) o << x << " ";
    return o;
  }
};

struct Fixture : testing::PageFixture {
  explicit Fixture(int w = 100, int h = 30) : PageFixture(w, h, "/local-novel") {
    ctx.read_aloud = &read_aloud;
  }

  // A loaded engine over `texts` (a segment's text gives its index), playing into an
  // output pulled by `pull`.
  void load_engine(std::vector<std::string> texts) {
    auto table = std::make_shared<std::vector<std::string>>(std::move(texts));
    auto calls = synth_calls;
    tts::SynthFn synth = [table, calls](std::string_view text,
                                        std::string_view voice) -> Result<std::vector<float>> {
      {
        std::lock_guard lk(calls->mu);
        calls->texts.emplace_back(text);
      }
      for (std::size_t i = 0; i < table->size(); ++i) {
        if ((*table)[i] == text) return std::vector<float>(kClip, marker(i, voice));
      }
      return fail(AppError::message("no such segment"));
    };
    output = tts::audio::AudioOutput::open_manual(kDevice);
    engine.set_loaded({nullptr, std::move(synth), output});
  }

  // Pulls until `n` samples of sound have come (waiting through silences) and returns
  // the levels they held, in order: each run of 100 equal samples once.
  std::vector<float> hear(std::size_t n) {
    std::vector<float> block(240), levels;
    std::size_t got = 0, run = 0;
    float level = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got < n && std::chrono::steady_clock::now() < end) {
      output->render(block);
      bool sound = false;
      for (float s : block) {
        if (std::abs(s) <= 1e-4f) {
          run = 0;
          continue;
        }
        sound = true;
        ++got;
        if (run > 0 && std::abs(s - level) < 1e-4f) {
          if (++run == 100 && (levels.empty() || std::abs(levels.back() - level) > 1e-4f))
            levels.push_back(level);
        } else {
          level = s;
          run = 1;
        }
      }
      if (!sound) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return levels;
  }
  // Pulls `n` samples; the largest magnitude among them.
  float pull_loudest(std::size_t n) {
    std::vector<float> block(n);
    output->render(block);
    float most = 0;
    for (float s : block) most = std::max(most, std::abs(s));
    return most;
  }

  struct Calls {
    std::mutex mu;
    std::vector<std::string> texts;
  };
  std::shared_ptr<Calls> synth_calls = std::make_shared<Calls>();
  tts::TTSConfig config;
  tts::EngineState engine;
  tts::ModelFiles files{home.root() / "models", "http://127.0.0.1:1/"};
  ReadAloudState read_aloud{config, engine, files};
  std::shared_ptr<tts::audio::AudioOutput> output;
};

// The content reader and the read-aloud beside it, with the page's part played by the
// test.
struct ReaderRig : kit::ui::Component {
  ReaderRig(Fixture& f, std::string text)
      : reader(f.ctx, &position), read_aloud(f.ctx, [this] { ++next; }) {
    set_content(std::move(text));
    auto& p = reader.props();
    p.focused = true;
    p.next_chapter = [this] { ++next; };
  }
  void set_content(std::string text) {
    auto content = std::make_shared<const std::string>(std::move(text));
    reader.props().content = content;
    read_aloud.show_chapter(content);
  }
  void layout(kit::draw::Rect area) override {
    reader.props().highlight = read_aloud.highlight();
    reader.props().status = read_aloud.status();
    reader.layout(area);
  }
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override {
    reader.render(frame, area);
  }
  bool on_key(const kit::ui::Key& key) override {
    if (!reader.props().focused) return false;
    if (key.is('p')) {
      read_aloud.toggle();
      return true;
    }
    if (key.is('+') || key.is('-')) {
      read_aloud.step_volume(key.is('+'));
      return true;
    }
    return reader.on_key(key);
  }
  ReaderPosition position;
  ContentReader reader;
  ReadAloud read_aloud;
  int next = 0;
};

// The foreground of the cell holding the first character of `text` on row `y` (the
// `nth` such cell, from 0).
Color fg_at(const kit::ui::TestDriver& d, int y, std::string_view first) {
  const auto& buf = d.buffer();
  for (int x = 0; x < buf.area().width; ++x) {
    if (buf.at(x, y).symbol() == first) return buf.at(x, y).fg;
  }
  ADD_FAILURE() << "no " << first << " on row " << y;
  return {};
}

const std::string kChapter = "他走进院子。\n看见一棵老树。\n树下坐着老人。\n";
const std::vector<std::string> kSegments = {"他走进院子。", "看见一棵老树。", "树下坐着老人。"};

TEST(ReadAloud, PStartsPausesAndResumesWithTheSpokenSegmentInTheSuccessColour) {
  Fixture f(60, 12);
  ReaderRig r(f, kChapter);
  f.driver.mount(r);
  EXPECT_NE(f.driver.lines()[0].find("按 p 播放/暂停"), std::string::npos);
  f.driver.press('p');  // no engine yet: nothing
  EXPECT_FALSE(r.read_aloud.playing());
  EXPECT_FALSE(r.read_aloud.sink().valid());

  f.load_engine(kSegments);
  f.config.volume = 1.5f;
  f.driver.press('p');
  ASSERT_TRUE(r.read_aloud.playing());
  EXPECT_NE(f.driver.lines()[0].find("播放中: 播放速度1 / 音量1.5"), std::string::npos)
      << f.driver.lines()[0];
  EXPECT_FLOAT_EQ(r.read_aloud.sink().volume(), 1.5f);
  EXPECT_EQ(Levels(f.hear(kClip / 2)), Levels({marker(0, "Zf001") * 1.5f}));
  ASSERT_TRUE(f.driver.wait_until([&] { return r.read_aloud.now_reading().has_value(); }));
  EXPECT_EQ(r.read_aloud.now_reading()->text, kSegments[0]);
  const Color success = f.theme.colors.success_color;
  EXPECT_EQ(fg_at(f.driver, 1, "他"), success);
  EXPECT_EQ(fg_at(f.driver, 1, "。"), success);
  EXPECT_NE(fg_at(f.driver, 2, "看"), success);
  EXPECT_EQ(fg_at(f.driver, 2, "看"), f.theme.novel.content.fg.value_or(Color::reset()));

  f.driver.press('p');
  EXPECT_FALSE(r.read_aloud.playing());
  EXPECT_TRUE(r.read_aloud.sink().is_paused());
  EXPECT_NE(f.driver.lines()[0].find("按 p 播放/暂停"), std::string::npos);
  EXPECT_EQ(f.pull_loudest(4800), 0.0f);  // paused: nothing is played
  f.driver.press('p');
  EXPECT_TRUE(r.read_aloud.playing());
  EXPECT_GT(f.pull_loudest(4800), 0.0f);
}

TEST(ReadAloud, ASegmentWhoseTextStandsEarlierIsHighlightedAtItsOwnPlace) {
  Fixture f(40, 10);
  const std::string text = "重复的一句。\n中间的一句。\n重复的一句。\n";
  ReaderRig r(f, text);
  f.driver.mount(r);
  f.load_engine({"重复的一句。", "中间的一句。"});
  auto segments = tts::split_text(text);
  ASSERT_EQ(segments.size(), 3u);
  r.read_aloud.show_segment(segments[2]);
  f.driver.settle();
  ASSERT_TRUE(r.read_aloud.highlight().has_value());
  EXPECT_EQ(r.read_aloud.highlight()->first, text.rfind("重复"));
  const Color success = f.theme.colors.success_color;
  EXPECT_NE(fg_at(f.driver, 1, "重"), success);
  EXPECT_EQ(fg_at(f.driver, 3, "重"), success);
  // A segment not found from its offset on is not highlighted at all.
  r.read_aloud.show_segment({"中间的一句。", segments[2].start, segments[2].end});
  f.driver.settle();
  EXPECT_FALSE(r.read_aloud.highlight().has_value());
  EXPECT_NE(fg_at(f.driver, 2, "中"), success);
}

TEST(ReadAloud, TheHighlightFollowsWrappedLinesAndNeverMovesTheView) {
  // One long line wrapped over several rows, the spoken sentence in its middle.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "第" + std::to_string(i) + "行。\n";
  const std::string sentence = "这是一句很长很长的话它会被折成好几行显示出来。";
  text += "开头。" + sentence + "结尾。\n";
  Fixture f(24, 12);
  ReaderRig r(f, text);
  r.position.restore(1.0);
  f.driver.mount(r);
  const std::size_t scroll = r.reader.scroll();
  auto segments = tts::split_text(text);
  r.read_aloud.show_segment({sentence, text.find(sentence), text.find(sentence) + sentence.size()});
  f.driver.settle();
  EXPECT_EQ(r.reader.scroll(), scroll);
  EXPECT_DOUBLE_EQ(r.position.percent(), 1.0);
  const Color success = f.theme.colors.success_color;
  int lit = 0, rows_lit = 0;
  for (int y = 1; y < 11; ++y) {
    bool row = false;
    for (int x = 1; x < 23; ++x) {
      const auto& cell = f.driver.buffer().at(x, y);
      if (cell.fg == success && !cell.symbol().empty() && cell.symbol() != " ") {
        ++lit;
        row = true;
      }
    }
    rows_lit += row;
  }
  EXPECT_EQ(lit, 23);  // every character of the sentence, none of "开头。" or "结尾。"
  EXPECT_GE(rows_lit, 2);
}

TEST(ReadAloud, AVoiceChangeResumesFromTheSegmentBeingHeardOnANewSink) {
  Fixture f(60, 12);
  ReaderRig r(f, kChapter);
  f.load_engine(kSegments);
  f.driver.mount(r);
  f.driver.press('p');
  // Through the first clip into the second.
  EXPECT_EQ(Levels(f.hear(kClip * 3 / 2)), Levels({marker(0, "Zf001"), marker(1, "Zf001")}));
  ASSERT_TRUE(f.driver.wait_until([&] {
    return r.read_aloud.now_reading() && r.read_aloud.now_reading()->text == kSegments[1];
  }));
  f.config.voice = *tts::Voice::from_id("BfVale");
  r.read_aloud.settings_changed();  // as the page does after the settings panel's keys
  f.driver.settle();
  EXPECT_TRUE(r.read_aloud.playing());
  // The old sink is gone: what plays now is segment 1 again in the new voice.
  EXPECT_EQ(Levels(f.hear(kClip * 3 / 2)), Levels({marker(1, "BfVale"), marker(2, "BfVale")}));
}

TEST(ReadAloud, AutoPlayStartsByItselfAndTheChapterEndAsksForTheNext) {
  Fixture f(60, 12);
  f.config.auto_play = true;
  f.load_engine(kSegments);
  ReaderRig r(f, kChapter);
  f.driver.mount(r);
  EXPECT_TRUE(r.read_aloud.playing());  // no key needed
  EXPECT_EQ(Levels(f.hear(kClip * 3 - 200)),
            Levels({marker(0, "Zf001"), marker(1, "Zf001"), marker(2, "Zf001")}));
  f.pull_loudest(2400);
  ASSERT_TRUE(f.driver.wait_until([&] { return r.next == 1; }))
      << "the next chapter was not asked for";
  EXPECT_FALSE(r.read_aloud.chapter_finished());

  // New content stops and drops everything, then starts reading it from its top.
  r.set_content("新的一章。\n");
  f.driver.settle();
  EXPECT_TRUE(r.read_aloud.playing());
  ASSERT_NE(r.read_aloud.speech(), nullptr);
  EXPECT_EQ(r.read_aloud.speech()->segments().front().text, "新的一章。");
  EXPECT_FALSE(r.read_aloud.now_reading().has_value());
}

TEST(ReadAloud, WithoutAutoPlayTheFinishedFlagWaitsAndNewContentOnlyStops) {
  Fixture f(60, 12);
  f.load_engine(kSegments);
  ReaderRig r(f, kChapter);
  f.driver.mount(r);
  f.driver.press('p');
  EXPECT_EQ(f.hear(kClip * 3 - 200).size(), 3u);
  f.pull_loudest(2400);
  ASSERT_TRUE(f.driver.wait_until([&] { return r.read_aloud.chapter_finished(); }));
  f.driver.settle();
  EXPECT_EQ(r.next, 0);
  f.config.auto_play = true;  // switched on later in the settings: it moves on
  r.read_aloud.settings_changed();
  f.driver.settle();
  EXPECT_EQ(r.next, 1);

  f.config.auto_play = false;
  r.set_content("别的一章。\n");
  f.driver.settle();
  EXPECT_FALSE(r.read_aloud.playing());
  EXPECT_EQ(r.read_aloud.speech(), nullptr);
  EXPECT_FALSE(r.read_aloud.sink().valid());
  EXPECT_NE(f.driver.lines()[0].find("按 p 播放/暂停"), std::string::npos);
}

TEST(ReadAloud, VolumeKeysStepTheSharedSettingWithinItsRange) {
  Fixture f(60, 12);
  f.load_engine(kSegments);
  ReaderRig r(f, kChapter);
  f.driver.mount(r);
  f.driver.press('p');
  for (int i = 0; i < 200; ++i) f.driver.press('+');
  EXPECT_EQ(f.config.volume, 10.0f);
  EXPECT_NE(f.driver.lines()[0].find("播放中: 播放速度1 / 音量10"), std::string::npos);
  EXPECT_FLOAT_EQ(r.read_aloud.sink().volume(), 1.0f);  // the running sink keeps its start value
  f.config.volume = 0.05f;
  f.driver.press('-');
  EXPECT_EQ(f.config.volume, 0.0f);
  // Not focused: the keys are not taken.
  r.reader.props().focused = false;
  EXPECT_FALSE(r.reader.on_key(Key::character('+')));
  EXPECT_FALSE(r.reader.on_key(Key::character('p')));
  EXPECT_EQ(f.config.volume, 0.0f);
}

TEST(ReadAloud, LeavingStopsTheSoundAtOnce) {
  Fixture f(60, 12);
  f.load_engine(kSegments);
  {
    ReaderRig r(f, kChapter);
    f.driver.mount(r);
    f.driver.press('p');
    EXPECT_EQ(f.hear(kClip / 2).size(), 1u);
    f.after_page();
  }
  EXPECT_EQ(f.pull_loudest(4800), 0.0f);
}

TEST(TTSSettingPanel, SizesAsTheRowsWriteThem) {
  for (auto [bytes, text] : {std::pair<std::uint64_t, const char*>{0, "0 B"},
                             {512, "512 B"},
                             {1023, "1023 B"},
                             {1024, "1.00 KB"},
                             {1536, "1.50 KB"},
                             {325'320'704, "310.25 MB"},
                             {std::uint64_t{1} << 31, "2.00 GB"},
                             {std::uint64_t{1} << 40, "1.00 TB"},
                             {std::uint64_t{5} << 50, "5120.00 TB"}}) {
    EXPECT_EQ(size_text(bytes), text) << bytes;
  }
}

TEST(TTSSettingPanel, RowsFocusAndTheKeysOfEachRow) {
  Fixture f(60, 30);
  TTSSettingPanel panel(f.ctx);
  f.driver.mount(panel);
  EXPECT_TRUE(f.driver.shows("听书设置"));
  EXPECT_TRUE(f.driver.shows("检查点模型 - 未下载"));
  EXPECT_TRUE(f.driver.shows("语音数据 - 未下载"));
  EXPECT_TRUE(f.driver.shows("未下载, 按Enter开始下载"));
  for (const char* s : {"<Zf001>", "播放速度: 1", "音量: 1", "自动播放: 关"})
    EXPECT_TRUE(f.driver.shows(s)) << s;
  f.driver.press('k');
  EXPECT_EQ(panel.focus(), 0u);
  // Esc with no download does nothing.
  f.driver.press(KeyCode::Esc);
  EXPECT_FALSE(f.files.model()->state()->get().downloading);
  for (int i = 0; i < 8; ++i) f.driver.press('j');
  EXPECT_EQ(panel.focus(), 5u);
  f.driver.press('l');
  EXPECT_TRUE(f.config.auto_play);
  EXPECT_TRUE(f.driver.shows("自动播放: 开"));
  f.driver.press(KeyCode::Left);
  EXPECT_FALSE(f.config.auto_play);
  f.driver.press('k');
  for (int i = 0; i < 3; ++i) f.driver.press('h');
  EXPECT_EQ(f.config.volume, 0.7f);
  f.driver.press(KeyCode::Up);
  f.config.speed = 1.9f;
  f.driver.press('l');
  f.driver.press('l');
  EXPECT_EQ(f.config.speed, 2.0f);
  EXPECT_TRUE(f.driver.shows("播放速度: 2"));
  f.driver.press('k');
  f.driver.press('h');
  EXPECT_EQ(f.config.voice.id(), "BfVale");
  EXPECT_TRUE(f.driver.shows("<BfVale>"));
  f.driver.press('l');
  EXPECT_EQ(f.config.voice.id(), "Zf001");
  // Upper-case letters are not the row keys.
  f.driver.press('L');
  EXPECT_EQ(f.config.voice.id(), "Zf001");
}

TEST(TTSSettingPanel, FileRowsShowTheirStateAndEnterOnADownloadedFileDoesNothing) {
  Fixture f(60, 30);
  TTSSettingPanel panel(f.ctx);
  f.driver.mount(panel);
  auto state = f.files.voices()->state();
  state->set_downloading(true);
  state->set_progress(1536, 325'320'704);
  f.driver.settle();
  EXPECT_TRUE(f.driver.shows("语音数据 - 下载中")) << f.driver.screen();
  EXPECT_TRUE(f.driver.shows("1.50 KB/310.25 MB"));
  state->set_downloading(false);
  state->set_error("Download failed");
  f.driver.settle();
  EXPECT_TRUE(f.driver.shows("语音数据 - 未下载"));
  EXPECT_TRUE(f.driver.shows("下载失败, 按Enter重新开始下载, Error:Download failed"));

  // A file that exists is downloaded whatever its state says; Enter then starts nothing.
  fs::create_directories(f.files.model()->path().parent_path());
  novel::testing::write_file(f.files.model()->path(), "model");
  f.driver.settle();
  EXPECT_TRUE(f.driver.shows("检查点模型 - 已下载"));
  EXPECT_TRUE(f.driver.shows("文件地址: "));
  f.driver.press(KeyCode::Enter);
  EXPECT_FALSE(f.files.model()->state()->get().downloading);
  EXPECT_FALSE(f.files.model()->task().valid());
}

TEST(TTSSettingPanel, AFailedPreparationIsShownAndNotRetried) {
  Fixture f(60, 30);
  // Both files present but neither is what the engine reads.
  for (auto* d : {f.files.model(), f.files.voices()}) {
    fs::create_directories(d->path().parent_path());
    novel::testing::write_file(d->path(), "not a model");
  }
  TTSSettingPanel panel(f.ctx);
  f.driver.mount(panel);
  ASSERT_TRUE(f.driver.wait_until([&] { return f.engine.failure() != nullptr; }));
  f.driver.settle();
  EXPECT_TRUE(f.driver.shows("语音引擎不可用: ")) << f.driver.screen();
  EXPECT_FALSE(panel.preparing());
  for (int i = 0; i < 3; ++i) f.driver.settle();
  EXPECT_FALSE(panel.preparing());
}

// The page: T and its mode.
std::shared_ptr<FakeNovel> fake(int chapters) {
  auto n = std::make_shared<FakeNovel>();
  for (int i = 0; i < chapters; ++i) {
    n->titles.push_back("章" + std::to_string(i));
    n->texts.push_back("第" + std::to_string(i) + "章的一句。\n");
  }
  return n;
}

void open(Fixture& f, ReadNovelPage& page) {
  f.driver.mount(page);
  ASSERT_TRUE(f.driver.wait_until([&] { return page.novel() || page.error(); }));
}

TEST(ReadAloudPage, TTogglesTheSettingsModeUnlessTypedOrUnderTheHelp) {
  Fixture f(120, 40);
  auto n = fake(3);
  ReadNovelPage page(f.ctx, [n]() -> Result<OpenedNovel> { return load_opened(n); });
  open(f, page);
  // Typed into the chapter search box, t is text.
  f.driver.press('s');
  f.type("tT");
  EXPECT_FALSE(page.tts_mode());
  EXPECT_TRUE(f.driver.shows("tT"));
  f.driver.press(KeyCode::Esc);
  // With chapter-select mode on, T turns the flag on but the selector keeps the keys.
  f.driver.press('T');
  EXPECT_TRUE(page.tts_mode());
  EXPECT_FALSE(f.driver.shows("听书设置"));
  f.driver.press('j');
  EXPECT_EQ(page.selector()->counter(), "2/3");
  f.driver.press(KeyCode::Tab);
  EXPECT_TRUE(f.driver.shows("听书设置"));
  ASSERT_NE(page.tts_panel(), nullptr);
  f.driver.press('j');
  EXPECT_EQ(page.tts_panel()->focus(), 1u);
  EXPECT_DOUBLE_EQ(page.line_percent(), 0);
  f.driver.press('i');
  testing::expect_shortcut_rows(f.driver, {{"切换章节选择模式", "Tab"},
                                           {"关闭TTS设置模式", "T"},
                                           {"上一项", "↑ / K"},
                                           {"下一项", "↓ / J"},
                                           {"确认/开始下载", "Enter"},
                                           {"取消下载", "Esc"},
                                           {"减小速度/音量", "← / H"},
                                           {"增大速度/音量", "→ / L"},
                                           {"切换自动播放", "← / →"}});
  // T under the help panel does nothing.
  f.driver.press('T');
  EXPECT_TRUE(page.tts_mode());
  f.driver.press('i');
  f.driver.press('t');
  EXPECT_FALSE(page.tts_mode());
  EXPECT_FALSE(f.driver.shows("听书设置"));
  f.driver.press('i');
  EXPECT_TRUE(f.driver.shows("打开TTS设置模式"));
}

TEST(ReadAloudPage, PlaybackGoesOnInTheOtherModesAndTheLastChapterEndsIt) {
  Fixture f(120, 40);
  f.config.auto_play = true;
  auto n = fake(2);
  f.load_engine({"第0章的一句。", "第1章的一句。"});
  ReadNovelPage page(f.ctx, [n]() -> Result<OpenedNovel> { return load_opened(n); });
  open(f, page);
  EXPECT_TRUE(page.read_aloud().playing());  // auto play, in chapter-select mode too
  f.driver.press(KeyCode::Tab);
  f.driver.press('t');
  EXPECT_TRUE(page.read_aloud().playing());
  EXPECT_EQ(Levels(f.hear(kClip - 200)), Levels({marker(0, "Zf001")}));
  f.pull_loudest(2400);
  // The end of chapter 0 opens chapter 1 at its top and reads it.
  ASSERT_TRUE(
      f.driver.wait_until([&] { return page.chapter_index() == 1 && !page.content_loading(); }));
  f.driver.settle();
  EXPECT_EQ(*page.content(), n->texts[1]);
  EXPECT_EQ(Levels(f.hear(kClip - 200)), Levels({marker(1, "Zf001")}));
  f.pull_loudest(2400);
  // At the last chapter it stops there.
  ASSERT_TRUE(f.driver.wait_until(
      [&] { return !page.read_aloud().sink().valid() || page.read_aloud().sink().empty(); }));
  f.driver.settle();
  EXPECT_EQ(page.chapter_index(), 1u);
  EXPECT_EQ(f.pull_loudest(4800), 0.0f);
}

}  // namespace
}  // namespace quire::pages
