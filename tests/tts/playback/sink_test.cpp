// Sinks on a test device: the test pulls the mix itself, in place of the device's
// callback.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "tts/audio/output.h"
#include "tts/chapter.h"
#include "tts/queue.h"

namespace quire::tts::audio {
namespace {

constexpr Format kDevice{2, 48000};
constexpr std::size_t kBlock = 480;  // 10 ms

std::vector<float> sine(double hz, double seconds, std::uint32_t rate, float amp = 0.5f) {
  std::vector<float> v(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = amp * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
  }
  return v;
}

// Renders blocks until the sink has played everything; returns the left channel.
std::vector<float> render_until_end(AudioOutput& out, const Sink& sink,
                                    std::size_t max_blocks = 2000) {
  std::vector<float> left;
  std::vector<float> block(kBlock * kDevice.channels);
  for (std::size_t b = 0; b < max_blocks && !sink.empty(); ++b) {
    out.render(block);
    for (std::size_t i = 0; i < kBlock; ++i) left.push_back(block[i * 2]);
  }
  return left;
}

// Like `render_until_end` for sources fed by other threads: a silent block gives them
// a moment, and the run is bounded by time rather than by blocks.
std::vector<float> render_until_end_paced(AudioOutput& out, const Sink& sink) {
  std::vector<float> left;
  std::vector<float> block(kBlock * kDevice.channels);
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !sink.empty() && std::chrono::steady_clock::now() < end;) {
    out.render(block);
    bool silent = true;
    for (std::size_t i = 0; i < kBlock; ++i) {
      left.push_back(block[i * 2]);
      silent &= block[i * 2] == 0.0f;
    }
    if (silent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return left;
}

std::size_t last_nonzero(const std::vector<float>& v) {
  std::size_t n = v.size();
  while (n > 0 && std::abs(v[n - 1]) < 1e-4f) --n;
  return n;
}

// Frequency from upward zero crossings over the middle half of `v`.
double frequency(const std::vector<float>& v, std::size_t len, double rate) {
  std::size_t a = len / 4, b = 3 * len / 4, n = 0, first = 0, last = 0;
  for (std::size_t i = a + 1; i < b; ++i) {
    if (v[i - 1] < 0 && v[i] >= 0) {
      if (n++ == 0) first = i;
      last = i;
    }
  }
  return n > 1 ? (n - 1) * rate / double(last - first) : 0.0;
}

// A source that counts what is taken from it.
class CountingSource final : public Source {
 public:
  explicit CountingSource(std::size_t len) : len_(len) {}
  std::optional<float> next() override {
    if (pulled_ >= len_) return std::nullopt;
    ++pulled_;
    return 0.5f;
  }
  std::size_t current_span_len() const override { return len_ - pulled_; }
  std::uint16_t channels() const override { return 1; }
  std::uint32_t sample_rate() const override { return 24000; }
  std::optional<std::chrono::nanoseconds> total_duration() const override { return std::nullopt; }
  std::size_t pulled() const { return pulled_; }

 private:
  std::size_t len_;
  std::size_t pulled_ = 0;
};

TEST(Sink, SpeedChangesTheRateOfTheSource) {
  struct Case {
    float speed;
    double frames;  // device frames the half second of 24000 Hz input lasts
    double hz;
  };
  for (const Case& c :
       std::vector<Case>{{1.0f, 24000, 440}, {2.0f, 12000, 880}, {0.5f, 48000, 220}}) {
    SCOPED_TRACE(c.speed);
    auto out = AudioOutput::open_manual(kDevice);
    Sink sink = out->new_sink();
    sink.set_speed(c.speed);
    sink.append(std::make_shared<BufferSource>(Format{1, 24000}, sine(440, 0.5, 24000)));
    auto left = render_until_end(*out, sink);
    ASSERT_TRUE(sink.empty());
    const std::size_t len = last_nonzero(left);
    EXPECT_NEAR(double(len), c.frames, c.frames * 0.01);
    EXPECT_NEAR(frequency(left, len, kDevice.sample_rate), c.hz, c.hz * 0.01);
  }
}

TEST(Sink, VolumeScalesEverySample) {
  auto play = [](float volume) {
    auto out = AudioOutput::open_manual(kDevice);
    Sink sink = out->new_sink();
    sink.set_volume(volume);
    sink.append(std::make_shared<BufferSource>(Format{1, 24000}, sine(300, 0.2, 24000)));
    return render_until_end(*out, sink);
  };
  auto full = play(1.0f), quarter = play(0.25f), loud = play(3.0f);
  ASSERT_EQ(full.size(), quarter.size());
  float peak = 0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    peak = std::max(peak, std::abs(full[i]));
    ASSERT_NEAR(quarter[i], 0.25f * full[i], 1e-6f) << i;
    ASSERT_NEAR(loud[i], 3.0f * full[i], 1e-5f) << i;
  }
  EXPECT_NEAR(peak, 0.5f, 0.02f);
}

TEST(Sink, PausedItTakesNothingAndAddsNothing) {
  auto out = AudioOutput::open_manual(kDevice);
  Sink sink = out->new_sink();
  auto src = std::make_shared<CountingSource>(24000);
  sink.pause();
  sink.append(src);
  std::vector<float> block(kBlock * 2);
  auto silent = [&] {
    return std::all_of(block.begin(), block.end(), [](float s) { return s == 0.0f; });
  };
  for (int i = 0; i < 20; ++i) {
    out->render(block);
    ASSERT_TRUE(silent());
  }
  EXPECT_EQ(src->pulled(), 0u);
  EXPECT_TRUE(sink.is_paused());

  sink.play();
  out->render(block);
  EXPECT_FALSE(silent());
  const std::size_t taken = src->pulled();
  EXPECT_GT(taken, 0u);

  sink.pause();
  for (int i = 0; i < 20; ++i) {
    out->render(block);
    ASSERT_TRUE(silent());
  }
  EXPECT_EQ(src->pulled(), taken);

  sink.play();  // resumes where it was: the whole second is still heard
  std::size_t frames = kBlock;
  while (!sink.empty() && frames < 200000) {
    out->render(block);
    frames += kBlock;
  }
  EXPECT_EQ(src->pulled(), 24000u);
  EXPECT_NEAR(double(frames), 48000.0, 2.0 * kBlock);
}

TEST(Sink, DroppingItStopsTheSound) {
  auto out = AudioOutput::open_manual(kDevice);
  auto src = std::make_shared<CountingSource>(240000);
  std::weak_ptr<CountingSource> weak = src;
  std::vector<float> block(kBlock * 2);
  {
    Sink sink = out->new_sink();
    sink.append(std::move(src));
    out->render(block);
    EXPECT_NE(block[0], 0.0f);
  }
  out->render(block);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float s) { return s == 0.0f; }));
  EXPECT_TRUE(weak.expired());
}

TEST(Sink, SinksAreMixedAndSourcesPlayInTurn) {
  auto out = AudioOutput::open_manual(Format{1, 24000});
  Sink a = out->new_sink(), b = out->new_sink();
  a.append(std::make_shared<BufferSource>(Format{1, 24000}, std::vector<float>(100, 0.25f)));
  a.append(std::make_shared<BufferSource>(Format{2, 24000}, std::vector<float>(200, 0.5f)));
  b.append(std::make_shared<BufferSource>(Format{1, 24000}, std::vector<float>(300, 0.125f)));
  std::vector<float> mono(400);
  out->render(mono);
  // Same rate and one channel: away from the edges of each source, the sum of what
  // plays at that moment.
  for (std::size_t i = 10; i < 90; ++i) ASSERT_NEAR(mono[i], 0.375f, 5e-3f) << i;
  for (std::size_t i = 110; i < 190; ++i) ASSERT_NEAR(mono[i], 0.625f, 5e-3f) << i;
  for (std::size_t i = 210; i < 290; ++i) ASSERT_NEAR(mono[i], 0.125f, 5e-3f) << i;
  for (std::size_t i = 310; i < 400; ++i) ASSERT_NEAR(mono[i], 0.0f, 5e-3f) << i;
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());
}

// The playback queue through a sink: its silences (44100) and clips (24000) are
// converted to the device rate, and the sink ends with the queue.
TEST(Sink, PlaysThePlaybackQueue) {
  auto out = AudioOutput::open_manual(kDevice);
  Sink sink = out->new_sink();
  auto q = queue_new();
  sink.append(q.output);
  std::vector<float> block(kBlock * 2);
  for (int i = 0; i < 10; ++i) {
    out->render(block);
    ASSERT_TRUE(
        std::all_of(block.begin(), block.end(), [](float s) { return std::abs(s) < 1e-6f; }));
  }
  ClipSignal signal = q.input->append(Clip::from(std::vector<float>(2400, 0.5f)));  // 100 ms
  q.input->set_finished();
  auto left = render_until_end(*out, sink);
  std::size_t plateau = 0;
  for (float s : left) plateau += std::abs(s - 0.5f) < 0.01f;
  EXPECT_NEAR(double(plateau), 4800.0, 100.0);
  EXPECT_EQ(signal.recv(), false);
  EXPECT_EQ(signal.recv(), true);
}

// A chapter read into a sink, as the reading view does it: every segment is heard in
// order, the events follow, and the sink runs empty at the end of the chapter, also
// when its last segment fails.
TEST(Sink, PlaysAChapterToItsEnd) {
  auto engine = [](std::string_view text, std::string_view) -> Result<std::vector<float>> {
    if (text == "尾声。") return fail(AppError::message("no voice for this one"));
    return std::vector<float>(1200, text == "第一句。" ? 0.25f : 0.5f);  // 50 ms each
  };
  tts::ChapterSpeech speech(engine, "第一句。\n第二句。\n尾声。\n");
  auto out = AudioOutput::open_manual(kDevice);
  Sink sink = out->new_sink();
  testing::internal::CaptureStderr();
  auto playback = speech.start("Zf001");
  sink.append(playback.output);
  auto left = render_until_end_paced(*out, sink);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "no voice for this one\n");
  EXPECT_TRUE(sink.empty());
  std::size_t low = 0, high = 0;
  for (float s : left) {
    low += std::abs(s - 0.25f) < 0.01f;
    high += std::abs(s - 0.5f) < 0.01f;
  }
  EXPECT_NEAR(double(low), 2400.0, 100.0);
  EXPECT_NEAR(double(high), 2400.0, 100.0);
  // Read only now: the watcher waited for room meanwhile, and no clip's end was lost.
  std::vector<tts::PlaybackEvent> events;
  while (auto e = playback.events.recv()) events.push_back(*e);
  EXPECT_EQ(events, (std::vector<tts::PlaybackEvent>{tts::PlaybackEvent::started(0),
                                                     tts::PlaybackEvent::started(1),
                                                     tts::PlaybackEvent::finished()}));
}

}  // namespace
}  // namespace quire::tts::audio
