// The playback queue pulled sample by sample, as the audio thread does.
#include <gtest/gtest.h>

#include <cmath>

#include "tts/queue.h"

namespace quire::tts {
namespace {

Clip clip_of(std::vector<float> v) {
  return Clip::from(std::move(v));
}

// Pulls samples until one is not zero; returns it and the number of zeros before it.
std::pair<float, std::size_t> skip_silence(TTSQueueOutput& out, std::size_t limit = 100000) {
  for (std::size_t n = 0; n < limit; ++n) {
    auto s = out.next();
    if (!s) return {NAN, n};
    if (*s != 0.0f) return {*s, n};
    EXPECT_EQ(out.sample_rate(), 44100u);
  }
  return {0.0f, limit};
}

TEST(PlaybackQueue, SilentUntilTheFirstClipThenPlaysItFromItsFirstSample) {
  auto q = queue_new();
  EXPECT_EQ(q.output->channels(), 1);
  EXPECT_EQ(q.output->sample_rate(), 44100u);
  EXPECT_FALSE(q.output->total_duration());
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(q.output->next(), 0.0f);
    ASSERT_EQ(q.output->sample_rate(), 44100u);
  }
  ClipSignal signal = q.input->append(clip_of({0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(signal.try_recv(), std::nullopt);  // not yet reached

  auto [first, zeros] = skip_silence(*q.output);
  EXPECT_EQ(first, 0.25f);
  EXPECT_LE(zeros, TTSQueueOutput::kSilenceSamples);  // the rest of one silence at most
  EXPECT_EQ(q.output->sample_rate(), 24000u);
  EXPECT_EQ(signal.try_recv(), false);
  EXPECT_EQ(q.output->current_span_len(), 2u);
  EXPECT_EQ(q.output->next(), 0.5f);
  EXPECT_EQ(q.output->next(), 0.75f);
  EXPECT_EQ(signal.try_recv(), std::nullopt);  // the end is known at the next pull
}

TEST(PlaybackQueue, PlaysClipsInOrderWithStartAndFinishThenEnds) {
  auto q = queue_new();
  std::vector<ClipSignal> signals;
  signals.push_back(q.input->append(clip_of({1, 1})));
  signals.push_back(q.input->append(clip_of({2})));
  signals.push_back(q.input->append(clip_of({3, 3, 3})));
  q.input->set_finished();

  auto [first, zeros] = skip_silence(*q.output);
  EXPECT_EQ(zeros, TTSQueueOutput::kSilenceSamples);  // the silence it began with
  std::vector<float> played{first};
  std::vector<std::vector<bool>> seen(3);
  while (auto s = q.output->next()) {
    played.push_back(*s);
    // Clip k has started, every earlier clip has finished, no later one has begun.
    const auto k = static_cast<std::size_t>(*s) - 1;
    for (std::size_t j = 0; j < 3; ++j) {
      while (auto v = signals[j].try_recv()) seen[j].push_back(*v);
    }
    for (std::size_t j = 0; j < k; ++j) EXPECT_EQ(seen[j], (std::vector<bool>{false, true}));
    EXPECT_EQ(seen[k].front(), false);
    for (std::size_t j = k + 1; j < 3; ++j) EXPECT_TRUE(seen[j].empty());
  }
  EXPECT_EQ(played, (std::vector<float>{1, 1, 2, 3, 3, 3}));
  EXPECT_EQ(q.output->next(), std::nullopt);
  for (std::size_t j = 0; j < 3; ++j) {
    while (auto v = signals[j].try_recv()) seen[j].push_back(*v);
  }
  for (auto& v : seen) EXPECT_EQ(v, (std::vector<bool>{false, true}));
  // Each signal is closed once its clip has been played.
  for (auto& s : signals) EXPECT_EQ(s.recv(), std::nullopt);
}

TEST(PlaybackQueue, FillsAGapWithSilenceThenStartsTheNextClip) {
  auto q = queue_new();
  ClipSignal one = q.input->append(clip_of({0.5f, 0.5f}));
  ASSERT_EQ(skip_silence(*q.output).first, 0.5f);
  ASSERT_EQ(q.output->next(), 0.5f);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(q.output->next(), 0.0f);
    ASSERT_EQ(q.output->sample_rate(), 44100u);
  }
  EXPECT_EQ(one.try_recv(), false);
  EXPECT_EQ(one.try_recv(), true);

  ClipSignal two = q.input->append(clip_of({-0.5f}));
  auto [first, zeros] = skip_silence(*q.output);
  EXPECT_EQ(first, -0.5f);
  EXPECT_LE(zeros, TTSQueueOutput::kSilenceSamples);
  EXPECT_EQ(two.try_recv(), false);
}

TEST(PlaybackQueue, WithoutTheFinishedFlagNeverEnds) {
  auto q = queue_new();
  ClipSignal signal = q.input->append(clip_of({0.5f}));
  ASSERT_EQ(skip_silence(*q.output).first, 0.5f);
  for (int i = 0; i < 50000; ++i) ASSERT_EQ(q.output->next(), 0.0f);
  EXPECT_EQ(signal.try_recv(), false);
  EXPECT_EQ(signal.try_recv(), true);
  q.input->set_finished();
  std::size_t n = 0;
  while (q.output->next()) ++n;
  EXPECT_LE(n, TTSQueueOutput::kSilenceSamples);  // ends after the silence in play
}

TEST(PlaybackQueue, AClipWhoseSignalIsGoneStillPlays) {
  auto q = queue_new();
  q.input->append(clip_of({0.5f, 0.25f}));  // receiver dropped at once
  q.input->set_finished();
  EXPECT_EQ(skip_silence(*q.output).first, 0.5f);
  EXPECT_EQ(q.output->next(), 0.25f);
  EXPECT_EQ(q.output->next(), std::nullopt);
}

}  // namespace
}  // namespace quire::tts
