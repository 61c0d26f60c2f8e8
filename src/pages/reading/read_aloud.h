#pragma once
// Reading the shown chapter aloud (with tts::TTSConfig and tts::EngineState in the
// context): p starts, pauses and resumes, + and - step the settings' volume. It owns the
// audio sink, the chapter's speech and the listener of its playback events, and lives
// beside the content reader, which draws the segment being heard that this gives it.
//
// What moves it: a new chapter shown stops the sound (and, with auto play and a loaded
// engine, starts the new one); the engine becoming loaded starts a shown chapter with
// auto play; a voice changed in the settings resumes from the segment being heard; the
// chapter's end, with auto play, asks for the next chapter.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "kit/ui/scope.h"
#include "pages/app_state.h"
#include "tts/audio/output.h"
#include "tts/chapter.h"
#include "tts/engine_state.h"
#include "tts/voices.h"

namespace quire::pages {

class ReadAloud {
 public:
  // `next_chapter` is asked for when a chapter read with auto play has ended.
  ReadAloud(AppState& ctx, std::function<void()> next_chapter);

  // The chapter whose text is shown now (null when none is).
  void show_chapter(std::shared_ptr<const std::string> content);
  // Another chapter is being fetched: auto play waits for it.
  void chapter_requested() { content_loading_ = true; }
  // p: starts reading the shown chapter, pauses or resumes.
  void toggle();
  // + and -: the settings' volume, within its range.
  void step_volume(bool up);
  // After the settings changed: a new voice resumes from the segment being heard; auto
  // play switched on at a chapter's end moves on.
  void settings_changed();

  bool playing() const { return playing_; }
  const tts::ChapterSpeech* speech() const { return speech_.get(); }
  const tts::audio::Sink& sink() const { return sink_; }
  const std::optional<tts::SpeechSegment>& now_reading() const { return now_reading_; }
  bool chapter_finished() const { return finished_; }
  // The byte range of the shown content being heard.
  const std::optional<std::pair<std::size_t, std::size_t>>& highlight() const { return highlight_; }
  // The status the reader shows on its frame.
  std::string status() const;
  // Marks `segment` as the one being heard, as a started event does (for benchmarks).
  void show_segment(tts::SpeechSegment segment);

 private:
  tts::TTSConfig* config() const;
  const tts::LoadedEngine* engine() const;
  // Starts reading from the speech's current segment (a new speech when `fresh`).
  void start_playback(bool fresh);
  // Drops the sink (the sound stops) and the speech.
  void stop_playback();
  void listen(std::shared_ptr<tts::Receiver<tts::PlaybackEvent>> events, std::uint64_t run);
  void engine_changed();
  void follow_chapter_end();

  AppState& ctx_;
  std::function<void()> next_chapter_;
  std::shared_ptr<const std::string> content_;
  bool content_loading_ = false;
  bool playing_ = false;
  std::unique_ptr<tts::ChapterSpeech> speech_;
  tts::audio::Sink sink_;
  std::optional<tts::SpeechSegment> now_reading_;
  std::optional<std::pair<std::size_t, std::size_t>> highlight_;
  bool finished_ = false;
  std::uint64_t run_ = 0;  // the run whose events count
  std::stop_source listen_stop_;
  std::optional<tts::Voice> voice_;  // the voice of the playing speech
  tts::EngineState::Watch engine_watch_;
  kit::ui::Scope scope_;
};

}  // namespace quire::pages
