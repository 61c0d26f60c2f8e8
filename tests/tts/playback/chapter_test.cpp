// Reading a chapter aloud through a fake engine, with the playback queue pulled by the
// test in place of the audio thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>

#include "tts/chapter.h"
#include "tts/synthesizer.h"

namespace quire::tts {

void PrintTo(const PlaybackEvent& e, std::ostream* os) {
  if (e.kind == PlaybackEvent::Kind::Finished) {
    *os << "finished";
  } else {
    *os << "started(" << e.index << ")";
  }
}

namespace {

using namespace std::chrono_literals;

// Polls `pred` until it holds; fails after thirty seconds so a fault cannot hang the run.
template <class P>
bool eventually(P pred) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// Segment k of a chapter made by `chapter(n)` is the line "第k句。"; the fake engine
// answers it with three samples of value (k + 1) / 100, or fails for the segments
// listed in `failing`. A gate can hold a segment's synthesis until it is opened.
struct FakeEngine {
  std::set<int> failing;
  int gate_at = -1;

  std::mutex mu;
  std::condition_variable cv;
  bool gate_open = false;
  int busy = 0;                                            // calls not yet returned
  std::vector<std::pair<std::string, std::string>> calls;  // (text, voice)

  static int index_of(std::string_view text) {
    auto a = text.find("第"), b = text.find("句");
    return std::stoi(std::string(text.substr(a + 3, b - a - 3)));
  }
  // A cancelled run leaves its synthesis running; the engine outlives it.
  ~FakeEngine() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return busy == 0; });
  }
  Result<std::vector<float>> synth(std::string_view text, std::string_view voice) {
    const int k = index_of(text);
    std::unique_lock lk(mu);
    ++busy;
    calls.emplace_back(text, voice);
    cv.notify_all();
    if (k == gate_at) cv.wait(lk, [&] { return gate_open; });
    --busy;
    cv.notify_all();
    if (failing.count(k)) return fail(AppError::message("synthesis failed: " + std::to_string(k)));
    return std::vector<float>(3, float(k + 1) / 100.0f);
  }
  void open_gate() {
    std::lock_guard lk(mu);
    gate_open = true;
    cv.notify_all();
  }
  std::vector<int> called() {
    std::lock_guard lk(mu);
    std::vector<int> v;
    for (auto& c : calls) v.push_back(index_of(c.first));
    return v;
  }
  SynthFn fn() {
    return [this](std::string_view t, std::string_view v) { return synth(t, v); };
  }
};

std::string chapter(int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += "第" + std::to_string(k) + "句。\n";
  return s;
}

// Collects the playback events on a thread of its own, as the reading view's listener.
struct Listener {
  explicit Listener(Receiver<PlaybackEvent> rx) : rx_(std::move(rx)) {
    thread_ = std::jthread([this](std::stop_token st) {
      while (auto e = rx_.recv(st)) {
        std::lock_guard lk(mu_);
        events_.push_back(*e);
      }
      closed_ = true;
    });
  }
  std::vector<PlaybackEvent> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  bool has(PlaybackEvent e) {
    auto v = events();
    return std::find(v.begin(), v.end(), e) != v.end();
  }
  bool closed() const { return closed_; }

 private:
  Receiver<PlaybackEvent> rx_;
  std::mutex mu_;
  std::vector<PlaybackEvent> events_;
  std::atomic<bool> closed_{false};
  std::jthread thread_;  // stopped and joined first
};

// Pulls the output until `until` holds or the output ends; returns the non-zero
// samples played and whether it ended.
template <class P>
std::pair<std::vector<float>, bool> play(TTSQueueOutput& out, P until) {
  std::vector<float> heard;
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    for (int i = 0; i < 64; ++i) {
      auto s = out.next();
      if (!s) return {heard, true};
      if (*s != 0.0f) heard.push_back(*s);
    }
    if (until()) return {heard, false};
    std::this_thread::yield();
  }
  ADD_FAILURE() << "playback did not get there";
  return {heard, false};
}

std::vector<PlaybackEvent> started(std::initializer_list<std::size_t> ks, bool finished) {
  std::vector<PlaybackEvent> v;
  for (auto k : ks) v.push_back(PlaybackEvent::started(k));
  if (finished) v.push_back(PlaybackEvent::finished());
  return v;
}

TEST(ChapterSpeech, ReadsEverySegmentThenSendsOneFinishedEvent) {
  FakeEngine engine;
  ChapterSpeech speech(engine.fn(), chapter(4));
  ASSERT_EQ(speech.segments().size(), 4u);
  auto p = speech.start("Zf001");
  Listener listener(std::move(p.events));
  auto [heard, ended] = play(*p.output, [&] { return false; });
  EXPECT_TRUE(ended);
  EXPECT_EQ(heard, (std::vector<float>{.01f, .01f, .01f, .02f, .02f, .02f, .03f, .03f, .03f, .04f,
                                       .04f, .04f}));
  ASSERT_TRUE(eventually([&] { return listener.closed(); }));
  EXPECT_EQ(listener.events(), started({0, 1, 2, 3}, true));
  EXPECT_EQ(speech.current(), 3u);
  for (auto& [text, voice] : engine.calls) EXPECT_EQ(voice, "Zf001");
}

TEST(ChapterSpeech, RestartResumesAtTheSegmentLastHeardStarting) {
  FakeEngine engine;
  ChapterSpeech speech(engine.fn(), chapter(8));
  auto first = speech.start("Zf001");
  {
    Listener listener(std::move(first.events));
    // Pulled up to the first sample of segment 5 and no further.
    std::optional<float> s;
    while ((s = first.output->next()) && *s != .06f) {
    }
    ASSERT_EQ(s, .06f);
    ASSERT_TRUE(eventually([&] { return speech.current() == 5; }));
    EXPECT_TRUE(
        eventually([&] { return listener.events() == started({0, 1, 2, 3, 4, 5}, false); }));
    // Dropping the first run's output and receiver is what the reading view does.
    first.output.reset();
  }
  auto second = speech.start("Zm009");
  Listener listener(std::move(second.events));
  auto [heard, ended] = play(*second.output, [] { return false; });
  EXPECT_TRUE(ended);
  EXPECT_EQ(heard.front(), .06f);
  std::vector<int> second_calls;
  {
    std::lock_guard lk(engine.mu);
    for (auto& [text, voice] : engine.calls) {
      if (voice == "Zm009") second_calls.push_back(FakeEngine::index_of(text));
    }
  }
  EXPECT_EQ(second_calls, (std::vector<int>{5, 6, 7}));
  ASSERT_TRUE(eventually([&] { return listener.closed(); }));
  EXPECT_EQ(listener.events(), started({5, 6, 7}, true));
}

TEST(ChapterSpeech, CancellationStopsSynthesisAndAppending) {
  FakeEngine engine;
  engine.gate_at = 2;
  ChapterSpeech speech(engine.fn(), chapter(6));
  auto p = speech.start("Zf001");
  Listener listener(std::move(p.events));
  ASSERT_TRUE(eventually([&] { return engine.called().size() == 3; }));  // held at 2
  speech.cancel();
  engine.open_gate();
  // The run's events close once its task and its watcher are gone; the two clips
  // appended before play out meanwhile.
  auto [heard, ended] = play(*p.output, [&] { return listener.closed(); });
  EXPECT_FALSE(ended);  // no finished mark: a cancelled output plays silence
  EXPECT_EQ(heard, (std::vector<float>{.01f, .01f, .01f, .02f, .02f, .02f}));
  EXPECT_EQ(engine.called(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(listener.events(), started({0, 1}, false));
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(p.output->next(), 0.0f);
}

// Failed segments are skipped; the chapter still ends when the last one fails or when
// there is nothing to read.
TEST(ChapterSpeech, FailuresAreSkippedAndTheChapterStillEnds) {
  struct Case {
    const char* name;
    std::string text;
    std::set<int> failing;
    std::vector<PlaybackEvent> want;
    std::string stderr_has;
  };
  const std::vector<Case> cases{
      {"middle fails", chapter(3), {1}, started({0, 2}, true), "synthesis failed: 1\n"},
      {"last fails", chapter(3), {2}, started({0, 1}, true), "synthesis failed: 2\n"},
      {"all fail", chapter(2), {0, 1}, started({}, true), "synthesis failed: 1\n"},
      {"no segments", " \n\u3000\n", {}, started({}, true), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine engine;
    engine.failing = c.failing;
    ChapterSpeech speech(engine.fn(), c.text);
    testing::internal::CaptureStderr();
    auto p = speech.start("Zf001");
    Listener listener(std::move(p.events));
    auto [heard, ended] = play(*p.output, [] { return false; });
    EXPECT_TRUE(ended);
    EXPECT_TRUE(eventually([&] { return listener.closed(); }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(listener.events(), c.want);
    EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
  }
}

TEST(ChapterSpeech, AGoneListenerDoesNotStopPlayback) {
  FakeEngine engine;
  ChapterSpeech speech(engine.fn(), chapter(3));
  auto p = speech.start("Zf001");
  {
    auto gone = std::move(p.events);
  }
  auto [heard, ended] = play(*p.output, [] { return false; });
  EXPECT_TRUE(ended);
  EXPECT_EQ(heard.size(), 9u);
}

struct FakeVoice {
  std::string key;
  static std::optional<FakeVoice> from_id(std::string_view id) {
    if (id != "Zf001") return std::nullopt;
    return FakeVoice{"zf_001"};
  }
};
struct VoiceEngine {
  Result<std::vector<float>> synth(std::string_view text, FakeVoice v) const {
    return std::vector<float>(text.size(), v.key == "zf_001" ? 1.0f : 0.0f);
  }
};

TEST(ChapterSpeech, AnEngineTakingVoiceValuesPlugsIn) {
  SynthFn fn = synth_with<FakeVoice>(std::make_shared<VoiceEngine>());
  EXPECT_EQ(fn("abc", "Zf001"), (std::vector<float>{1, 1, 1}));
  auto r = fn("abc", "Nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "voice not found: Nope");

  // The speech engine plugs in the same way; an unknown identifier fails before the
  // engine is reached.
  SynthFn real = synth_with<Voice>(std::shared_ptr<SpeechEngine>());
  auto none = real("你好", "Nope");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "voice not found: Nope");
}

}  // namespace
}  // namespace quire::tts
