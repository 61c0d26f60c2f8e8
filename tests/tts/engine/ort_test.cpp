/*
 * Exercises the ONNX Runtime wrapper from the outside: finding and loading the shared library,
 * opening a session on a model file, and running it over tensors that view the caller's memory.
 * Cases that need a working session first write a tiny model into the test's own folder and create
 * a session from it, then check values that follow from the inputs. Cases about an absent or
 * unusable library run in another process, since they need one that has loaded no library.
 */
#include "tts/ort/ort.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <numeric>

#include "model_fixture.h"
#include "support/temp_home.h"

namespace quire::tts::ort {
namespace {

namespace fs = std::filesystem;

class OrtTest : public ::testing::Test {
 protected:
  // ONNX Runtime keeps files in the home and the temporary folder: private ones.
  test_support::TempHome home_;
  // home_ is a member, so it exists before SetUp runs and is destroyed only after TearDown has
  // removed dir_.
  void SetUp() override { dir_ = testing::test_dir("quire-ort"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(OrtLibrary, FoundInTheNodeModulesAboveTheBinary) {
  test_support::TempHome home;  // loading writes into the home and the temporary folder
  auto lib = find_library();
  ASSERT_TRUE(lib);
  // The root is resolved through any symlinks, so the prefix check compares against the real path
  // of the source tree.
  const fs::path root = fs::canonical(QUIRE_SOURCE_DIR);
  EXPECT_TRUE(lib->string().starts_with((root / "node_modules" / "onnxruntime-node").string()))
      << *lib;
  EXPECT_EQ(lib->filename(), "libonnxruntime.so.1");
  ASSERT_TRUE(load()) << "load";
  EXPECT_FALSE(version().empty());
}

// Each case runs in a child process, where no library has been loaded yet.
TEST(OrtLibrary, UnloadableLibraryIsReadAloudUnavailable) {
  // The threadsafe style starts the test binary anew for each death test instead of only forking,
  // so the child inherits no loaded library.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string path;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/libonnxruntime.so.1", "read-aloud unavailable: .*No such file"},
      {"libz.so.1", "read-aloud unavailable: .*has no OrtGetApiBase"},
  };
  for (const auto& c : cases) {
    // The child exits with 0 only when loading failed, and its error text goes to stderr, which is
    // where EXPECT_EXIT matches the pattern. A load that succeeds therefore fails on both the
    // status and the message.
    EXPECT_EXIT(
        {
          auto r = load_from(c.path);
          std::fprintf(stderr, "%s", r ? "loaded" : r.error().text().c_str());
          std::exit(r ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), c.message)
        << c.path;
  }
}

// Run by the next test from a copy of this binary in a folder with no node_modules above.
TEST(OrtChild, DISABLED_SessionWithoutTheLibrary) {
  EXPECT_FALSE(find_library());
  auto s = Session::create("model.onnx");
  ASSERT_FALSE(s);
  // The parent test reads this line back from the redirected output, so the "error: " prefix is
  // part of what it searches for.
  std::printf("error: %s\n", s.error().text().c_str());
}

// The search starts from the binary's own location, so the test copies itself into dir_ and runs
// the disabled child test there. A zero exit status shows that the child's assertions held, and
// the captured text shows which folder the message names.
TEST_F(OrtTest, NoLibraryNearTheBinaryIsReadAloudUnavailable) {
  const fs::path copy = dir_ / "copy_of_test";
  // /proc/self/exe is a link to the running binary; reading it gives the path of the real file to
  // copy.
  fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
  const fs::path out = dir_ / "out.txt";
  const std::string cmd = copy.string() +
                          " --gtest_also_run_disabled_tests"
                          " --gtest_filter=OrtChild.DISABLED_SessionWithoutTheLibrary > " +
                          out.string() + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("error: read-aloud unavailable: libonnxruntime.so.1 of the onnxruntime-node "
                      "package was not found near " +
                      dir_.string()),
            std::string::npos)
      << text;
}

TEST_F(OrtTest, SessionReportsItsInputsAndOutputs) {
  fs::path model = dir_ / "m.onnx";
  testing::make_model(model);
  auto s = Session::create(model);
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_EQ(s->inputs().size(), 3u);
  EXPECT_EQ(s->inputs()[0].name, "input_ids");
  EXPECT_EQ(s->inputs()[0].type, ElementType::Int64);
  // -1 marks a dimension that the model leaves open, here the number of ids.
  EXPECT_EQ(s->inputs()[0].shape, (std::vector<int64_t>{1, -1}));
  EXPECT_EQ(s->input("style")->type, ElementType::Float);
  EXPECT_EQ(s->input("style")->shape, (std::vector<int64_t>{1, 256}));
  EXPECT_EQ(s->input("speed")->type, ElementType::Int32);
  ASSERT_EQ(s->outputs().size(), 2u);
  EXPECT_EQ(s->output("waveform")->type, ElementType::Float);
  EXPECT_EQ(s->output("duration")->type, ElementType::Int64);
  // Looking up a name the model does not have gives a null pointer, not an error.
  EXPECT_EQ(s->input("tokens"), nullptr);
}

TEST_F(OrtTest, RunOverBorrowedTensors) {
  fs::path model = dir_ / "m.onnx";
  testing::make_model(model);
  auto s = Session::create(model);
  ASSERT_TRUE(s) << s.error().text();
  const std::vector<int64_t> ids{0, 5, 7, 0};
  std::vector<float> style(256);
  std::iota(style.begin(), style.end(), 0.5f);
  const std::array<int32_t, 1> speed{3};
  const std::array<int64_t, 2> ids_shape{1, 4};
  const std::array<int64_t, 2> style_shape{1, 256};
  const std::array<int64_t, 1> speed_shape{1};
  auto t1 = Tensor::borrow(std::span<const int64_t>(ids), ids_shape);
  auto t2 = Tensor::borrow(std::span<const float>(style), style_shape);
  auto t3 = Tensor::borrow(std::span<const int32_t>(speed), speed_shape);
  ASSERT_TRUE(t1 && t2 && t3);
  // Each entry holds a pointer to its tensor, and the tensors view ids, style and speed, so all of
  // them have to stay alive until run returns.
  const std::array<NamedTensor, 3> in{{{"input_ids", &*t1}, {"style", &*t2}, {"speed", &*t3}}};
  // Results come back in the order of the names asked for: duration is element 0 and waveform
  // element 1.
  const std::array<const char* const, 2> out_names{"duration", "waveform"};
  auto out = s->run(in, out_names);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->size(), 2u);

  auto duration = (*out)[0].int64s();
  ASSERT_TRUE(duration);
  // An empty shape means a scalar, which still holds one element.
  EXPECT_EQ((*out)[0].shape(), std::vector<int64_t>{});
  ASSERT_EQ(duration->size(), 1u);
  EXPECT_EQ((*duration)[0], 12);
  // Reading an int64 value as floats is refused rather than converted.
  EXPECT_FALSE((*out)[0].floats());

  const Value& wave = (*out)[1];
  // The waveform joins the three inputs end to end: 4 ids, 256 style floats and 1 speed give 261
  // samples.
  EXPECT_EQ(wave.shape(), std::vector<int64_t>{4 + 256 + 1});
  auto w = wave.floats();
  ASSERT_TRUE(w);
  std::vector<float> expected{0, 5, 7, 0};
  expected.insert(expected.end(), style.begin(), style.end());
  expected.push_back(3);
  EXPECT_EQ(std::vector<float>(w->begin(), w->end()), expected);
}

TEST_F(OrtTest, FailuresCarryOnnxRuntimeMessages) {
  fs::path model = dir_ / "m.onnx";
  testing::make_model(model);
  auto s = Session::create(model);
  ASSERT_TRUE(s) << s.error().text();
  // A float tensor where int64 ids are declared.
  const std::vector<float> wrong{1, 2};
  const std::array<int64_t, 2> shape{1, 2};
  auto t = Tensor::borrow(std::span<const float>(wrong), shape);
  ASSERT_TRUE(t);
  const std::array<NamedTensor, 1> in{{{"input_ids", &*t}}};
  const std::array<const char* const, 1> out_names{"waveform"};
  auto r = s->run(in, out_names);
  ASSERT_FALSE(r);
  // The wording belongs to the library, so only the presence of a message is checked.
  EXPECT_FALSE(r.error().text().empty());

  // A shape that does not match the data.
  const std::array<int64_t, 2> too_big{1, 1000};
  // The shape asks for 1 * 1000 elements while the span holds 2, so the tensor is refused before
  // any session sees it.
  EXPECT_FALSE(Tensor::borrow(std::span<const float>(wrong), too_big));

  auto missing = Session::create(dir_ / "absent.onnx");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("absent.onnx"), std::string::npos)
      << missing.error().text();

  // The file exists but is no model, which separates a parsing failure from the missing file
  // above.
  std::ofstream(dir_ / "garbage.onnx") << "not a model";
  auto garbage = Session::create(dir_ / "garbage.onnx");
  ASSERT_FALSE(garbage);
  EXPECT_FALSE(garbage.error().text().empty());
}

}  // namespace
}  // namespace quire::tts::ort
