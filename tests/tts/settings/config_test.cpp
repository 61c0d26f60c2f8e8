#include "tts/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
    for (float want : c.after) {
      c.speed ? config.step_speed(c.up) : config.step_volume(c.up);
      EXPECT_EQ(c.speed ? config.speed : config.volume, want) << c.what;
    }
  }
}

TEST(TTSConfig, ManyStepsDoNotDrift) {
  TTSConfig config;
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
  ASSERT_EQ(config.voice.id(), "Zf001");
  config.step_voice(false);
  EXPECT_EQ(config.voice.id(), "BfVale");
  config.step_voice(true);
  EXPECT_EQ(config.voice.id(), "Zf001");
  config.step_voice(true);
  EXPECT_EQ(config.voice.id(), "Zf002");
  for (std::size_t i = 0; i < kVoiceCount; ++i) config.step_voice(true);
  EXPECT_EQ(config.voice.id(), "Zf002");
}

TEST(TTSConfig, NumbersInTheirShortestForm) {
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

  test_support::TempHome temp_;
  const fs::path home_ = temp_.home();
};

TEST_F(TTSConfigFile, AbsentGivesTheDefaultsAndASaveWritesTheFourKeysInOrder) {
  auto loaded = TTSConfig::load();
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, TTSConfig{});
  TTSConfig c;
  c.speed = 0.7f;
  c.volume = 9.9f;
  c.voice = *Voice::from_id("AfSol");
  ASSERT_TRUE(c.save());
  std::ifstream in(file());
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

TEST(ModelBaseUrl, TheEnvironmentPointsTheDownloadsElsewhere) {
  const char* old = std::getenv(kModelBaseUrlVariable);
  std::string saved = old ? old : "";
  ::unsetenv(kModelBaseUrlVariable);
  EXPECT_EQ(model_base_url(), kModelBaseUrl);
  ::setenv(kModelBaseUrlVariable, "", 1);
  EXPECT_EQ(model_base_url(), kModelBaseUrl);
  ::setenv(kModelBaseUrlVariable, "http://127.0.0.1:8080/m", 1);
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
