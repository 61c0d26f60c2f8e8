/*
 * Checks how the speech settings are stepped, parsed, loaded and saved, and how the base address
 * for model downloads is chosen. The first tests work on values in memory: button steps, number
 * formatting and JSON decoding with its error messages. The fixture tests go through load and save
 * on a real file under a temporary home. There a loaded value has to remember what it read,
 * because its save depends on which fields changed since, on whether the file could be read, and
 * on what the file holds by then. The last test changes the process environment and puts it back.
 */
#include "tts/config.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_home.h"
#include "tts/model_dir.h"

namespace quire::tts {
namespace {

namespace fs = std::filesystem;

TEST(TTSConfig, StepsStayInRangeAndOnOneDecimal) {
  struct Case {
    const char* what;
    bool speed;  // else volume
    float from;
    bool up;
    std::vector<float> after;  // after each press
  };
  const Case cases[] = {
      {"speed up to the top", true, 1.9f, true, {2.0f, 2.0f}},
      {"speed down to the bottom", true, 0.6f, false, {0.5f, 0.5f}},
      {"volume up from silence", false, 0.0f, true, {0.1f, 0.2f}},
      {"volume up to the top", false, 9.9f, true, {10.0f, 10.0f}},
      {"volume down from between steps", false, 0.05f, false, {0.0f, 0.0f}},
      {"volume down at the bottom", false, 0.0f, false, {0.0f}},
  };
  for (const auto& c : cases) {
    TTSConfig config;
    (c.speed ? config.speed : config.volume) = c.from;
    // The presses add up on one config, so a repeated value checks the limit: 1.9 goes to 2.0, and
    // the next press leaves it at 2.0. From 0.05 a press down would pass below zero, and 0.0 is
    // expected.
    for (float want : c.after) {
      c.speed ? config.step_speed(c.up) : config.step_volume(c.up);
      // The comparison is exact, so a step must end on the very float that the literal gives, not
      // merely near it.
      EXPECT_EQ(c.speed ? config.speed : config.volume, want) << c.what;
    }
  }
}

TEST(TTSConfig, ManyStepsDoNotDrift) {
  TTSConfig config;
  // 200 steps of 0.1 amount to 20, more than the whole range, so the volume ends at 10 whatever it
  // started from. The 37 steps down then take off 3.7 and must give exactly 6.3, where plain
  // repeated subtraction of 0.1f could gather rounding error.
  for (int i = 0; i < 200; ++i) config.step_volume(true);
  EXPECT_EQ(config.volume, 10.0f);
  for (int i = 0; i < 37; ++i) config.step_volume(false);
  EXPECT_EQ(config.volume, 6.3f);
  EXPECT_EQ(shortest(config.volume), "6.3");
  for (int i = 0; i < 5; ++i) config.step_speed(true);
  EXPECT_EQ(config.speed, 1.5f);
  EXPECT_EQ(shortest(config.speed), "1.5");
}

TEST(TTSConfig, VoicesWrapAtBothEnds) {
  TTSConfig config;
  // The wrap checks below rely on the default voice being the first in the list: one step back
  // from it must land on the last.
  ASSERT_EQ(config.voice.id(), "Zf001");
  config.step_voice(false);
  EXPECT_EQ(config.voice.id(), "BfVale");
  config.step_voice(true);
  EXPECT_EQ(config.voice.id(), "Zf001");
  config.step_voice(true);
  EXPECT_EQ(config.voice.id(), "Zf002");
  // A full round of kVoiceCount steps returns to the voice it began with, which fails if a voice
  // is skipped or visited twice.
  for (std::size_t i = 0; i < kVoiceCount; ++i) config.step_voice(true);
  EXPECT_EQ(config.voice.id(), "Zf002");
}

TEST(TTSConfig, NumbersInTheirShortestForm) {
  // Only the first element spells out std::pair; the list's element type is deduced from it, and
  // the braced ones after it convert to that type.
  for (auto [v, text] : {std::pair{1.0f, "1"},
                         {1.5f, "1.5"},
                         {0.9f, "0.9"},
                         {10.0f, "10"},
                         {0.0f, "0"},
                         {round_one_decimal(0.1f + 0.2f), "0.3"}}) {
    EXPECT_EQ(shortest(v), text);
  }
}

TEST(TTSConfig, ReadsTheObjectAndTheArrayForm) {
  // Both forms must decode to the same settings. The array goes by position: volume, speed, voice,
  // auto_play. The object goes by key, in any order, and its unknown key "extra" is ignored. The
  // integer 2 is accepted for a float field.
  const auto object = cache::Json::parse(
      R"({"auto_play": true, "voice": "BfVale", "speed": 1.5, "volume": 2, "extra": 1})");
  const auto array = cache::Json::parse(R"([2, 1.5, "BfVale", true])");
  for (const auto& j : {object, array}) {
    auto c = j.get<TTSConfig>();
    EXPECT_EQ(c.volume, 2.0f);
    EXPECT_EQ(c.speed, 1.5f);
    EXPECT_EQ(c.voice.id(), "BfVale");
    EXPECT_TRUE(c.auto_play);
  }
}

TEST(TTSConfig, BadFilesNameWhatIsWrong) {
  struct Case {
    const char* text;
    const char* message;  // the start of it
  };
  const Case cases[] = {
      {R"({"volume": 1.0, "speed": 1.0, "voice": "Zf001"})", "missing field `auto_play`"},
      {R"({"speed": 1.0, "voice": "Zf001", "auto_play": false})", "missing field `volume`"},
      {R"({"volume": "1", "speed": 1.0, "voice": "Zf001", "auto_play": false})",
       "invalid type: string \"1\", expected f32"},
      {R"({"volume": 1, "speed": 1.0, "voice": "Zf001", "auto_play": 0})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"volume": 1, "speed": 1.0, "voice": "zf_001", "auto_play": false})",
       "unknown variant `zf_001`, expected one of `Zf001`, `Zf002`, "},
      // Too large for a float: it would be saved as null and never read again.
      {R"({"volume": 1e68, "speed": 1.0, "voice": "Zf001", "auto_play": false})",
       "invalid value: floating point `1e+68`, expected f32"},
      {R"([1.0, -1e39, "Zf001", false])", "invalid value: floating point `-1e+39`, expected f32"},
      {R"([1.0, 1.0, "Zf001"])", "invalid length 3, expected struct TTSConfig with 4 elements"},
      {R"("Zf001")", "invalid type: string \"Zf001\", expected struct TTSConfig"},
  };
  for (const auto& c : cases) {
    // The value is already parsed and carries no position, so the caller hands in the position
    // text, which must come out at the end of the message.
    auto r = cache::decode_json<TTSConfig>(cache::Json::parse(c.text), " at line 1 column 9");
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().text().starts_with(c.message)) << r.error().text();
    EXPECT_TRUE(r.error().text().ends_with(" at line 1 column 9")) << r.error().text();
  }
  // The whole list of voices, as the library names the variants it knows.
  auto r = cache::decode_json<TTSConfig>(cache::Json::parse(R"([1, 1, "X", false])"), "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().ends_with("`AfMaple`, `AfSol`, `BfVale`")) << r.error().text();
}

class TTSConfigFile : public ::testing::Test {
 protected:
  fs::path file() const { return home_ / ".novel" / "tts_config.json"; }

  // Must stay declared before home_: members are initialized in declaration order, and home_ takes
  // its path from temp_.
  test_support::TempHome temp_;
  const fs::path home_ = temp_.home();
};

TEST_F(TTSConfigFile, AbsentGivesTheDefaultsAndASaveWritesTheFourKeysInOrder) {
  auto loaded = TTSConfig::load();
  ASSERT_TRUE(loaded) << loaded.error().text();
  // A missing file is no error: load succeeds with the defaults.
  EXPECT_EQ(*loaded, TTSConfig{});
  TTSConfig c;
  c.speed = 0.7f;
  c.volume = 9.9f;
  c.voice = *Voice::from_id("AfSol");
  ASSERT_TRUE(c.save());
  std::ifstream in(file());
  // Compares the whole text, which fixes key order, indentation and the lack of a final newline.
  // The floats must appear as 9.9 and 0.7, not with the extra digits they would show when widened
  // to double.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}),
            "{\n  \"volume\": 9.9,\n  \"speed\": 0.7,\n  \"voice\": \"AfSol\",\n"
            "  \"auto_play\": false\n}");
  auto again = TTSConfig::load();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, c);
}

TEST_F(TTSConfigFile, AFileThatDoesNotParseIsAnError) {
  fs::create_directories(file().parent_path());
  std::ofstream(file()) << "{\"volume\": ";
  auto loaded = TTSConfig::load();
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().text().find("line 1"), std::string::npos) << loaded.error().text();
}

// Reads the raw bytes, so comparisons see every change in the text. A file that cannot be opened
// gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(TTSConfigFile, OutOfRangeValuesAreBroughtIntoThePanelsRangesAndSavedSo) {
  struct Case {
    const char* label;
    const char* volume;
    const char* speed;
    float want_volume, want_speed;
    // Null means the file must keep its exact text.
    const char* saved;  // the numbers written back
  };
  const Case cases[] = {
      {"huge volume", "1e30", "1.0", 10.0f, 1.0f, "\"volume\": 10.0,\n  \"speed\": 1.0,"},
      {"zero speed", "1.0", "0", 1.0f, 0.5f, "\"volume\": 1.0,\n  \"speed\": 0.5,"},
      {"negative speed", "1.0", "-2.5", 1.0f, 0.5f, "\"volume\": 1.0,\n  \"speed\": 0.5,"},
      {"negative volume", "-1", "1.0", 0.0f, 1.0f, "\"volume\": 0.0,\n  \"speed\": 1.0,"},
      {"fast speed", "1.0", "9", 1.0f, 2.0f, "\"volume\": 1.0,\n  \"speed\": 2.0,"},
      {"the edges", "10", "0.5", 10.0f, 0.5f, nullptr},
  };
  fs::create_directories(file().parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string stored =
        fmt::format(R"({{"volume": {}, "speed": {}, "voice": "Zf001", "auto_play": false}})",
                    c.volume, c.speed);
    // The temporary stream closes at the end of this statement, so the text is on disk before load
    // reads it.
    std::ofstream(file()) << stored;
    auto loaded = TTSConfig::load();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->volume, c.want_volume);
    EXPECT_EQ(loaded->speed, c.want_speed);
    // Saving writes the values in force, not the file's.
    ASSERT_TRUE(loaded->save());
    if (c.saved) {
      EXPECT_NE(slurp(file()).find(c.saved), std::string::npos) << slurp(file());
    } else {
      // The stored text is on one line with 10 for the volume, while a save writes indented lines
      // and 10.0, so even a rewrite with equal values would show here.
      EXPECT_EQ(slurp(file()), stored) << "in range: nothing to write";
    }
    auto again = TTSConfig::load();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *loaded);
  }
}

// Unlike a file that does not parse, an unreadable one lets load succeed with the defaults, but
// every save of that value must then fail. Otherwise the defaults would replace settings that are
// still there.
TEST_F(TTSConfigFile, AFileThatWasNotReadIsNeverWritten) {
  fs::create_directories(file().parent_path());
  struct Case {
    const char* label;
    std::function<void()> make;
    bool as_other_user = false;  // root reads any file: the permission case needs another
  };
  // The looping link points at its own name, so following it never reaches a file. The dangling
  // one points into a folder that does not exist.
  const Case cases[] = {
      {"no read permission",
       [&] {
         std::ofstream(file())
             << R"({"volume": 3, "speed": 1.5, "voice": "Zf002", "auto_play": true})";
         fs::permissions(file(), fs::perms::owner_write);
       },
       true},
      {"dangling link", [&] { fs::create_symlink(home_ / "nowhere" / "tts.json", file()); }},
      {"looping link", [&] { fs::create_symlink(file().filename(), file()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Giving the folders to the other user lets the child enter and write there, so a refused save
    // cannot be put down to the folder's permissions.
    if (c.as_other_user && ::geteuid() == 0) {
      // The data folder and the file belong to that user.
      ASSERT_EQ(::chown(home_.c_str(), 54321, 54321), 0);
      ASSERT_EQ(::chown(file().parent_path().c_str(), 54321, 54321), 0);
    }
    c.make();
    if (c.as_other_user && ::geteuid() == 0) {
      ASSERT_EQ(::lchown(file().c_str(), 54321, 54321), 0);
    }
    struct stat before{};
    // lstat looks at the link itself; stat would follow it and fail for both link cases.
    ASSERT_EQ(::lstat(file().c_str(), &before), 0);
    // Giving up root cannot be undone, so it happens in a child process. The child reports through
    // its exit code: 3 for a failed switch of user, 4 for a wrong load, 5 or 6 for a wrong save, 0
    // for success. It leaves by _exit, which skips the exit handlers and stream buffers inherited
    // from the test program.
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The group goes first, since after setuid the process no longer has the right to change it.
      if (c.as_other_user && ::geteuid() == 0 && (::setgid(54321) != 0 || ::setuid(54321) != 0))
        _exit(3);
      auto loaded = TTSConfig::load();
      if (!loaded || !(*loaded == TTSConfig{})) _exit(4);
      // Neither unchanged nor changed values are written over it.
      if (loaded->save()) _exit(5);
      loaded->step_volume(true);
      auto saved = loaded->save();
      if (saved ||
          saved.error().text() != file().string() + " could not be read; it is not written")
        _exit(6);
      _exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    struct stat after{};
    ASSERT_EQ(::lstat(file().c_str(), &after), 0);
    // A new inode would reveal a file replaced by renaming another over it; the modification time
    // reveals a write in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    for (auto& e : fs::directory_iterator(file().parent_path()))
      EXPECT_EQ(e.path(), file()) << "made beside it";
    // Removes the link, not its target, and frees the path for the next case, as create_symlink
    // fails on an existing name.
    fs::remove(file());
  }
  EXPECT_FALSE(fs::exists(home_ / "nowhere"));
}

TEST_F(TTSConfigFile, ASaveWritesOnlyWhatThisValueChangedOntoTheFileAsItIsNow) {
  fs::create_directories(file().parent_path());
  std::ofstream(file()) << R"({"volume": 2, "speed": 1.5, "voice": "Zf002", "auto_play": false})";
  // Both values start from the same file contents, like two running readers, and from here on each
  // knows only its own changes.
  auto older = TTSConfig::load(), newer = TTSConfig::load();
  ASSERT_TRUE(older && newer);
  // The newer reader changes the voice and leaves; the older one then leaves unchanged.
  newer->voice = *Voice::from_id("AfSol");
  ASSERT_TRUE(newer->save());
  const std::string after_newer = slurp(file());
  ASSERT_TRUE(older->save());
  EXPECT_EQ(slurp(file()), after_newer) << "an unchanged value overwrote another's change";
  // A change of the older one keeps the other's voice.
  older->step_volume(true);
  ASSERT_TRUE(older->save());
  // The volume is the older value's 2 plus one step; the voice comes from the file, since the
  // older value still holds Zf002 but never changed it.
  EXPECT_EQ(slurp(file()),
            "{\n  \"volume\": 2.1,\n  \"speed\": 1.5,\n  \"voice\": \"AfSol\",\n"
            "  \"auto_play\": false\n}");
  // And the newer's later change of its own keeps the older's volume.
  newer->auto_play = true;
  ASSERT_TRUE(newer->save());
  auto now = TTSConfig::load();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->volume, 2.1f);
  EXPECT_EQ(now->voice.id(), "AfSol");
  EXPECT_TRUE(now->auto_play);
  // A file broken meanwhile is not overwritten.
  std::ofstream(file()) << "{";
  // The speed differs from the 1.5 that was loaded, so there is something to save, yet the broken
  // file cannot be merged with and the save must fail.
  older->speed = 2.0f;
  EXPECT_FALSE(older->save());
  EXPECT_EQ(slurp(file()), "{");
}

TEST_F(TTSConfigFile, WithoutAFileTheFirstSaveWritesItAndAGoneFileIsNotBroughtBackUnchanged) {
  auto missing = TTSConfig::load();
  ASSERT_TRUE(missing);
  ASSERT_TRUE(missing->save());
  EXPECT_EQ(TTSConfig::load().value(), TTSConfig{});
  // Deleted by another (a clear): only a change writes it again.
  auto read = TTSConfig::load();
  ASSERT_TRUE(read);
  fs::remove(file());
  ASSERT_TRUE(read->save());
  EXPECT_FALSE(fs::exists(file()));
  // One step from the default 1.0 to 0.9 counts as a change, so this save creates the file again.
  read->step_speed(false);
  ASSERT_TRUE(read->save());
  EXPECT_EQ(TTSConfig::load().value().speed, 0.9f);
}

TEST(ModelBaseUrl, TheEnvironmentPointsTheDownloadsElsewhere) {
  const char* old = std::getenv(kModelBaseUrlVariable);
  // Copied because later setenv calls may invalidate the pointer from getenv. After that, old only
  // tells whether the variable was set, so that an unset one is unset again and not left empty.
  std::string saved = old ? old : "";
  ::unsetenv(kModelBaseUrlVariable);
  EXPECT_EQ(model_base_url(), kModelBaseUrl);
  ::setenv(kModelBaseUrlVariable, "", 1);
  // An empty variable counts as unset.
  EXPECT_EQ(model_base_url(), kModelBaseUrl);
  ::setenv(kModelBaseUrlVariable, "http://127.0.0.1:8080/m", 1);
  // A missing final slash is added so that the file name can be appended directly; an address that
  // already ends in one is left as it is.
  EXPECT_EQ(model_base_url(), "http://127.0.0.1:8080/m/");
  EXPECT_EQ(model_file_url(kModelFileName, model_base_url()),
            "http://127.0.0.1:8080/m/kokoro-v1.1-zh.onnx");
  ::setenv(kModelBaseUrlVariable, "http://mirror/files/", 1);
  EXPECT_EQ(model_base_url(), "http://mirror/files/");
  if (old)
    ::setenv(kModelBaseUrlVariable, saved.c_str(), 1);
  else
    ::unsetenv(kModelBaseUrlVariable);
}

}  // namespace
}  // namespace quire::tts
