/*
 * Checks speech synthesis against a tiny model that echoes its inputs, so the samples show exactly
 * what the engine fed to each run. A test builds the expected samples from the tokenizer's output
 * and a row of the in-memory table, one block per run, and compares for equality. The rule behind
 * the expected styles is that a pack's row count limits the tokens in a chunk, and a chunk of n
 * tokens takes row n - 1. SetUp writes the voices file and engine() loads it, so a test that
 * replaces the file has to do so first.
 */
#include "tts/synthesizer.h"

#include <gtest/gtest.h>

#include <thread>

#include "model_fixture.h"
#include "support/temp_home.h"
#include "tts/g2p/g2p.h"
#include "tts/tokenizer.h"
#include "voices_fixture.h"

namespace quire::tts {
namespace {

namespace fs = std::filesystem;

// The tiny model declares its style input as 1 x 256, so the packs here need vectors of this
// length.
constexpr std::size_t kStyle = 256;

// The result is dereferenced without a check, so pass only ids that Voice::from_id knows.
Voice voice(const char* id) {
  return *Voice::from_id(id);
}

// What the tiny model returns for one run: the ids, the style vector, the speed.
void append_run(std::vector<float>& out, std::span<const int64_t> ids,
                const std::vector<float>& style, float speed) {
  // Vocabulary ids stay below 178, which a float holds exactly, so the tests can compare samples
  // with plain equality.
  for (int64_t id : ids) out.push_back(static_cast<float>(id));
  out.insert(out.end(), style.begin(), style.end());
  out.push_back(speed);
}

class Synth : public ::testing::Test {
 protected:
  // ONNX Runtime keeps files in the home and the temporary folder: private ones.
  test_support::TempHome home_;
  void SetUp() override {
    dir_ = testing::test_dir("quire-synth");
    VoicesTable t;
    t["zf_001"] = testing::numbered_pack(510, 1, kStyle);
    // Row 3 is empty: a chunk of 4 tokens gets a style of zeros.
    t["zm_009"] = testing::numbered_pack(8, 1, kStyle, 0.5f);
    // Clearing the row keeps its place in the pack: the rows after it do not move, and the pack
    // still counts 8 rows.
    t["zm_009"].rows[3].clear();
    t["af_sol"] = testing::numbered_pack(4, 1, kStyle, 0.25f);
    // Expected rows come from this copy and not from the file, so a slip in writing or reading the
    // voices shows up as a mismatch.
    table_ = t;
    voices_ = dir_ / "voices.bin";
    testing::write_file(voices_, testing::encode_binary(t));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<SpeechEngine> engine(const std::string& model_args = "") {
    fs::path model = dir_ / "model.onnx";
    testing::make_model(model, model_args);
    auto e = SpeechEngine::create(model, voices_);
    // EXPECT does not leave the function, so a failed creation returns null and each caller has to
    // assert the pointer before using it.
    EXPECT_TRUE(e) << e.error().text();
    return e ? *e : nullptr;
  }

  // Gives the first vector of a row. The key must be in table_ and the row must not be empty, so
  // row 3 of zm_009 cannot be fetched this way.
  const std::vector<float>& row(const char* key, std::size_t r) {
    return table_[key].rows[r].front();
  }

  fs::path dir_;
  fs::path voices_;
  VoicesTable table_;
};

TEST_F(Synth, LongTextRunsInChunksOfThePackRows) {
  auto e = engine();
  ASSERT_TRUE(e);
  // 600 vocabulary symbols (602 tokens with the two pads) against a pack of 510 rows.
  const std::vector<std::string> symbols = {"a", "b", "1", "ㄓ", "ʨ", "ɕ", "ŋ", " ", "中", "5"};
  std::string phonemes;
  // Since 7 and 10 share no factor, each run of ten characters uses every symbol once, and i / 10
  // shifts the order from one run to the next. Tokens taken from the wrong place would therefore
  // change the samples.
  for (std::size_t i = 0; i < 600; ++i) phonemes += symbols[(i * 7 + i / 10) % symbols.size()];
  const auto tokens = tokenize(phonemes);
  ASSERT_EQ(tokens.size(), 602u);

  const uint64_t before = e->model_runs();
  auto samples = e->synth_phonemes(phonemes, voice("Zf001"));
  ASSERT_TRUE(samples) << samples.error().text();
  // 602 tokens over chunks of at most 510 make two runs, of 510 and 92 tokens.
  EXPECT_EQ(e->model_runs() - before, 2u);
  std::vector<float> expected;
  append_run(expected, std::span(tokens).first(510), row("zf_001", 509), 1);
  // The second chunk has 92 tokens and so takes row 91. It is cut straight from the token list,
  // with no pads of its own added at the split.
  append_run(expected, std::span(tokens).subspan(510), row("zf_001", 91), 1);
  ASSERT_EQ(samples->size(), expected.size());
  EXPECT_EQ(*samples, expected);
}

// Row choice counts the pads too: "ni3" is 3 symbols plus 2 pads, 5 tokens in all, hence row 4.
// "ab" makes 4 tokens and lands on the row that SetUp emptied.
TEST_F(Synth, StyleRowFollowsTheChunkLength) {
  auto e = engine();
  ASSERT_TRUE(e);
  struct Case {
    const char* phonemes;
    const char* voice;
    std::vector<float> style;
  };
  const std::vector<Case> cases = {
      {"", "Zf001", row("zf_001", 1)},      // [0, 0]: row 1
      {"❓❓", "Zf001", row("zf_001", 1)},  // unknown symbols only: still [0, 0]
      {"ni3", "Zf001", row("zf_001", 4)},
      {"ab", "Zm009", std::vector<float>(kStyle)},  // row 3 is empty: zeros
      {"abc", "Zm009", row("zm_009", 4)},
  };
  for (const auto& c : cases) {
    auto s = e->synth_phonemes(c.phonemes, voice(c.voice));
    ASSERT_TRUE(s) << c.phonemes << ": " << s.error().text();
    std::vector<float> expected;
    append_run(expected, tokenize(c.phonemes), c.style, 1);
    EXPECT_EQ(*s, expected) << c.phonemes;
  }
}

TEST_F(Synth, ShortPackSplitsEvenTinyTexts) {
  auto e = engine();
  ASSERT_TRUE(e);
  // 7 tokens with a pack of 4 rows: chunks of 4 and 3, rows 3 and 2.
  const auto tokens = tokenize("abcde");
  // Five letters and two pads make the 7 tokens; a limit of 4 leaves 3 for the second run.
  auto s = e->synth_phonemes("abcde", voice("AfSol"));
  ASSERT_TRUE(s) << s.error().text();
  std::vector<float> expected;
  append_run(expected, std::span(tokens).first(4), row("af_sol", 3), 1);
  append_run(expected, std::span(tokens).subspan(4), row("af_sol", 2), 1);
  EXPECT_EQ(*s, expected);
}

TEST_F(Synth, UnknownVoiceFailsBeforeAnyRun) {
  auto e = engine();
  ASSERT_TRUE(e);
  const uint64_t before = e->model_runs();
  // Zf002 is a listed voice, so voice() succeeds, but the file holds no pack for it. The error
  // names the pack's key, not the id.
  auto a = e->synth_phonemes("abc", voice("Zf002"));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "voice not found: zf_002");
  auto b = e->synth("你好", voice("BfVale"));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), "voice not found: bf_vale");
  // An unchanged counter shows that the lookup fails before the model is called, for phonemes and
  // for plain text alike.
  EXPECT_EQ(e->model_runs(), before);
}

// The layout of the widely published files: a NumPy voices archive, "tokens" and a
// float32 "speed".
TEST_F(Synth, FloatSpeedModelWithTokensInputAndVoicesArchive) {
  VoicesTable t;
  t["zf_001"] = table_["zf_001"];
  testing::write_npz(t, voices_, false);
  // The ids input is now called tokens and the speed is a float32, so the engine has to adapt to
  // the names and types that the session reports.
  auto e = engine("--ids-name tokens --speed-type float");
  ASSERT_TRUE(e);
  auto s = e->synth_phonemes("ma1", voice("Zf001"));
  ASSERT_TRUE(s) << s.error().text();
  std::vector<float> expected;
  append_run(expected, tokenize("ma1"), row("zf_001", 4), 1);
  EXPECT_EQ(*s, expected);
}

TEST_F(Synth, TextGoesThroughThePhonemeFrontEnd) {
  auto e = engine();
  ASSERT_TRUE(e);
  const char* text = "今天天气很好。";
  auto phonemes = g2p::g2p(text);
  ASSERT_TRUE(phonemes) << phonemes.error().text();
  auto tokens = tokenize(*phonemes);
  ASSERT_GT(tokens.size(), 2u);
  // Staying within 510 tokens keeps the text in one chunk, so a single block with row size - 1 is
  // the whole expected result.
  ASSERT_LE(tokens.size(), 510u);
  auto s = e->synth(text, voice("Zf001"));
  ASSERT_TRUE(s) << s.error().text();
  std::vector<float> expected;
  append_run(expected, tokens, row("zf_001", tokens.size() - 1), 1);
  EXPECT_EQ(*s, expected);
}

TEST_F(Synth, ConcurrentCallsShareTheSession) {
  auto e = engine();
  ASSERT_TRUE(e);
  std::vector<std::thread> threads;
  std::vector<Result<std::vector<float>>> results(4, std::vector<float>{});
  for (std::size_t i = 0; i < results.size(); ++i) {
    // i is captured by value because the loop goes on changing it. Each thread writes only its own
    // slot of results, which was sized beforehand, so the vector needs no lock.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) results[i] = e->synth_phonemes("abc", voice("Zf001"));
    });
  }
  // The slots may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  std::vector<float> expected;
  append_run(expected, tokenize("abc"), row("zf_001", 4), 1);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, expected);
  }
}

TEST_F(Synth, ReleasedModelFails) {
  auto e = engine();
  ASSERT_TRUE(e);
  // The engine object outlives its model: later calls through either entry point return an error
  // instead of running.
  e->release();
  auto s = e->synth_phonemes("abc", voice("Zf001"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "model released");
  auto t = e->synth("你好", voice("Zf001"));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "model released");
}

TEST_F(Synth, CreateNamesWhatIsMissing) {
  struct Case {
    std::string model_args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"--omit input_ids", "model has no input input_ids"},
      {"--omit style", "model has no input style"},
      {"--omit speed", "model has no input speed"},
      {"--omit waveform", "model has no output waveform"},
      {"--omit duration", "model has no output duration"},
  };
  // Each model lacks one input or output, and creation has to fail with its name, before any
  // synthesis is tried.
  for (const auto& c : cases) {
    fs::path model = dir_ / "m.onnx";
    testing::make_model(model, c.model_args);
    auto e = SpeechEngine::create(model, voices_);
    ASSERT_FALSE(e) << c.model_args;
    EXPECT_EQ(e.error().text(), c.message);
  }

  fs::path model = dir_ / "ok.onnx";
  testing::make_model(model);
  auto no_voices = SpeechEngine::create(model, dir_ / "absent.bin");
  ASSERT_FALSE(no_voices);
  EXPECT_EQ(no_voices.error().kind(), ErrorKind::Io);
  auto bin = testing::read_file(voices_);
  // Half of the file ends inside the data, so the decoder runs out of bytes; the prefix tells the
  // user which file is at fault.
  bin.resize(bin.size() / 2);
  testing::write_file(dir_ / "cut.bin", bin);
  auto cut = SpeechEngine::create(model, dir_ / "cut.bin");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().text().starts_with("voices file: ")) << cut.error().text();
  auto no_model = SpeechEngine::create(dir_ / "absent.onnx", voices_);
  EXPECT_FALSE(no_model);
}

// Chunk length comes from the row count, so a pack with no rows would give chunks of zero tokens
// that never use up the text. Creation still succeeds; the error comes from the call, with no run
// made.
TEST_F(Synth, PackWithoutRowsIsAnErrorNotALoop) {
  VoicesTable t;
  t["zf_001"] = StylePack{};
  testing::write_file(voices_, testing::encode_binary(t));
  auto e = engine();
  ASSERT_TRUE(e);
  auto s = e->synth_phonemes("abc", voice("Zf001"));
  ASSERT_FALSE(s);
  EXPECT_EQ(e->model_runs(), 0u);
}

}  // namespace
}  // namespace quire::tts
