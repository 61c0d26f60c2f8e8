/*
 * Turns the shown chapter into sound and follows its playback events to know which segment is
 * heard. show_chapter, engine_changed, toggle and settings_changed lead to start_playback, which
 * makes a sink and a listener for one run. run_ counts the runs, so an event that belongs to an
 * earlier one is dropped. An invalid sink_ means nothing was started, while a valid one with
 * playing_ false is paused.
 */
#include "pages/reading/read_aloud.h"

#include <fmt/format.h>

#include "tts/config.h"

namespace quire::pages {

ReadAloud::ReadAloud(AppState& ctx, std::function<void()> next_chapter)
    : ctx_(ctx), next_chapter_(std::move(next_chapter)), scope_(ctx.loop) {
  if (ctx_.read_aloud) engine_watch_ = ctx_.read_aloud->engine.watch([this] { engine_changed(); });
}

tts::TTSConfig* ReadAloud::config() const {
  return ctx_.read_aloud ? &ctx_.read_aloud->config : nullptr;
}

const tts::LoadedEngine* ReadAloud::engine() const {
  return ctx_.read_aloud ? ctx_.read_aloud->engine.loaded() : nullptr;
}

std::string ReadAloud::status() const {
  const auto* config = this->config();
  if (!playing_ || !config) return "按 p 播放/暂停";
  return fmt::format("播放中: 播放速度{} / 音量{}", tts::shortest(config->speed),
                     tts::shortest(config->volume));
}

void ReadAloud::show_segment(tts::SpeechSegment segment) {
  highlight_.reset();
  if (content_ && !segment.text.empty()) {
    // The search begins at the segment's own offset because the same words may occur earlier. In
    // "Yes. No. Yes." a segment "Yes." starting at 9 gives the range 9 to 13, where a search from
    // 0 would mark 0 to 4. Text that is not found leaves no highlight.
    const std::size_t at = content_->find(segment.text, segment.start);
    if (at != std::string::npos) highlight_.emplace(at, at + segment.text.size());
  }
  now_reading_ = std::move(segment);
}

void ReadAloud::show_chapter(std::shared_ptr<const std::string> content) {
  content_loading_ = false;
  // Pointers are compared, not texts. Getting the same chapter back just ends the wait for
  // content, and a running playback goes on.
  if (content == content_) return;
  content_ = std::move(content);
  stop_playback();
  const auto* config = this->config();
  if (config && config->auto_play && engine() && content_) start_playback(true);
}

void ReadAloud::engine_changed() {
  const auto* config = this->config();
  // Without the check on speech_, a further engine notice would restart a chapter already being
  // read from its beginning.
  if (engine() && config && config->auto_play && !speech_ && content_ && !content_loading_)
    start_playback(true);
}

void ReadAloud::toggle() {
  if (!sink_.valid()) {
    if (content_ && !content_loading_) start_playback(true);
  } else if (playing_) {
    sink_.pause();
    playing_ = false;
  } else {
    sink_.play();
    playing_ = true;
  }
}

void ReadAloud::step_volume(bool up) {
  if (auto* config = this->config()) config->step_volume(up);
}

void ReadAloud::settings_changed() {
  const auto* config = this->config();
  if (!config) return;
  if (voice_ && config->voice != *voice_ && engine() && speech_)
    start_playback(false);  // on from the segment being heard
  follow_chapter_end();
}

void ReadAloud::follow_chapter_end() {
  const auto* config = this->config();
  if (!finished_ || !config || !config->auto_play) return;
  // Cleared before the call so that one chapter end asks for one move. With auto play off the flag
  // stays set, which lets settings_changed move on later.
  finished_ = false;
  if (next_chapter_) next_chapter_();
}

void ReadAloud::stop_playback() {
  sink_ = tts::audio::Sink();
  speech_.reset();
  listen_stop_.request_stop();
  // An event may already be on its way when the stop is requested, and the new number makes listen
  // discard it.
  ++run_;
  playing_ = false;
  now_reading_.reset();
  highlight_.reset();
  finished_ = false;
}

void ReadAloud::start_playback(bool fresh) {
  const tts::LoadedEngine* loaded = engine();
  const auto* config = this->config();
  if (!loaded || !config || !content_) return;
  if (fresh || !speech_) speech_ = std::make_unique<tts::ChapterSpeech>(loaded->synth, *content_);
  auto playback = speech_->start(std::string(config->voice.id()));
  listen_stop_.request_stop();
  // A stop source cannot be used again once stop was requested, so every run gets its own.
  listen_stop_ = std::stop_source();
  listen(std::make_shared<tts::Receiver<tts::PlaybackEvent>>(std::move(playback.events)), ++run_);
  tts::audio::Sink sink = loaded->output->new_sink();
  // Speed and volume are set before the audio is appended, so the first sound already has them.
  sink.set_speed(config->speed);
  sink.set_volume(config->volume);
  sink.append(std::move(playback.output));
  sink_ = std::move(sink);  // an earlier sink stops here
  playing_ = true;
  voice_ = config->voice;
}

void ReadAloud::listen(std::shared_ptr<tts::Receiver<tts::PlaybackEvent>> events,
                       std::uint64_t run) {
  scope_.spawn(
      [events, own = listen_stop_.get_token()](std::stop_token scope_stop) {
        // The wait must end both when the scope stops and when this run is replaced, but recv
        // takes a single token, so the two are joined into one.
        std::stop_source either;
        std::stop_callback on_scope(scope_stop, [&] { either.request_stop(); });
        std::stop_callback on_own(own, [&] { either.request_stop(); });
        return events->recv(either.get_token());
      },
      [this, events, run](const Result<std::optional<tts::PlaybackEvent>>& r) {
        if (run != run_ || !r || !*r) return;  // a later run, or the channel closed
        const tts::PlaybackEvent& e = **r;
        // Each call waits for one event, so the next wait is set up here. It comes before the
        // handling, which may call out to the page, and so takes this run's stop token.
        listen(events, run);
        if (e.kind == tts::PlaybackEvent::Kind::Finished) {
          finished_ = true;
          follow_chapter_end();
        } else if (speech_ && e.index < speech_->segments().size()) {
          show_segment(speech_->segments()[e.index]);
        }
      });
}

}  // namespace quire::pages
