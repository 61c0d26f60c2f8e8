#pragma once
// The content reader: the current chapter framed, wrapped to the width and scrolled, with
// the chapter title, the line counter ("12/120 行") and the progress with a clock
// ("37.50% 21:05") on the frame.
//
// The reading position is the page's line percent, which this component reads on every
// draw and writes on every key that moves the view. The wrap is kept for as long as the
// content and the inner width stay the same (scrolling never wraps again); the first
// visible line is worked out again only when the maximum scroll or the line percent
// changes.
//
// While the content is loading nothing is shown to scroll, so only the chapter keys
// (Left, h, Right, l) act.
//
// Read-aloud (with tts::TTSConfig and tts::EngineState in the context): p starts,
// pauses and resumes reading the chapter aloud, + and - step the settings' volume. The
// segment being heard is drawn in the theme's success colour, found once per segment
// from its byte offset on; the wrap keeps each line's byte offset, so a frame only looks
// up the visible lines. New content stops the sound; with auto play a chapter starts by
// itself and its end asks for the next one. The status ("按 p 播放/暂停" or "播放中: ...")
// stands on the right of the top edge.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/ui/context.h"
#include "kit/ui/scope.h"
#include "tts/audio/output.h"
#include "tts/chapter.h"
#include "tts/voices.h"

namespace quire::pages {

struct ContentReaderProps {
  std::shared_ptr<const std::string> content;  // null while absent
  bool loading = false;
  std::string chapter_title;
  double progress_percent = 0;
  double* line_percent = nullptr;  // the page's reading position
  bool focused = false;
  // Asks for the previous chapter; true when it comes from scrolling up past the top.
  std::function<void(bool)> previous_chapter;
  std::function<void()> next_chapter;
};

class ContentReader : public kit::ui::Component {
 public:
  static constexpr const char* kLoading = "加载内容中...";

  explicit ContentReader(kit::ui::Context& ctx);

  ContentReaderProps& props() { return props_; }

  void render(kit::ui::Frame& frame, kit::draw::Rect area) override;
  bool on_key(const kit::ui::Key& key) override;

  // As of the last frame.
  std::size_t scroll() const { return scroll_; }
  std::size_t max_scroll() const { return max_; }
  std::size_t line_count() const { return lines_.size(); }
  // How many times a content has been wrapped.
  std::size_t wraps() const { return wraps_; }
  const std::string& clock() const { return clock_; }

  // Read-aloud, as of the last frame or event.
  bool playing() const { return playing_; }
  const tts::ChapterSpeech* speech() const { return speech_.get(); }
  const tts::audio::Sink& sink() const { return sink_; }
  const std::optional<tts::SpeechSegment>& now_reading() const { return now_reading_; }
  bool chapter_finished() const { return finished_; }
  // The byte range of the content drawn in the success colour.
  const std::optional<std::pair<std::size_t, std::size_t>>& highlight() const { return highlight_; }
  // The status text on the frame.
  std::string status() const;
  // Marks `segment` as the one being heard, as a started event does (for benchmarks).
  void show_segment(tts::SpeechSegment segment);

 private:
  void wrap_for(int width);
  // What each draw checks: new content, the engine's state, the voice, the chapter's end.
  void follow_read_aloud();
  // Starts reading from the speech's current segment (a new speech when `fresh`).
  void start_playback(bool fresh);
  // Drops the sink (the sound stops) and the speech.
  void stop_playback();
  void listen(std::shared_ptr<tts::Receiver<tts::PlaybackEvent>> events, std::uint64_t run);
  void draw_line(kit::draw::Buffer& buf, int x, int y, int width, std::size_t i) const;

  kit::ui::Context& ctx_;
  ContentReaderProps props_;
  // The wrap and what it was made from.
  std::shared_ptr<const std::string> wrapped_;
  int wrapped_width_ = -1;
  std::vector<std::string> lines_;
  // Where each line starts in the screen-safe content, and where the content holds
  // a character that became longer in it (U+061C), for mapping offsets across.
  std::vector<std::size_t> line_starts_;
  std::vector<std::size_t> widened_;
  std::size_t wraps_ = 0;
  // The first visible line and what it was worked out from.
  std::optional<std::pair<std::size_t, double>> scroll_of_;
  std::size_t scroll_ = 0;
  std::size_t max_ = 0;
  bool showing_ = false;  // the last frame showed the text (not the loading text)
  std::string clock_;

  bool playing_ = false;
  std::unique_ptr<tts::ChapterSpeech> speech_;
  tts::audio::Sink sink_;
  std::optional<tts::SpeechSegment> now_reading_;
  std::optional<std::pair<std::size_t, std::size_t>> highlight_;
  bool finished_ = false;
  std::uint64_t run_ = 0;  // the run whose events count
  std::stop_source listen_stop_;
  std::shared_ptr<const std::string> seen_content_;
  bool seen_loaded_ = false;
  std::optional<tts::Voice> seen_voice_;
  kit::ui::Scope scope_;
};

}  // namespace quire::pages
