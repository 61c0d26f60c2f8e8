#include "tts/chapter.h"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <condition_variable>
#include <cstdio>
#include <limits>
#include <optional>

#include "runtime/runtime.h"

namespace quire::tts {
namespace {

constexpr std::size_t kMaxSegmentBytes = 200;

enum class Pattern { Sentence, Clause };

const RE2& regex(Pattern p) {
  static const RE2 sentence("[。！？!?]");
  static const RE2 clause("[,;:，；：]");
  return p == Pattern::Sentence ? sentence : clause;
}

// `s` without leading and trailing Unicode white space.
std::string_view trim(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  for (;;) {
    if (begin >= n) return {};
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = n;
  for (;;) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(begin, end - begin);
}

void push_trimmed(std::string_view piece, std::size_t start, std::vector<SpeechSegment>& out) {
  auto t = trim(piece);
  if (!t.empty()) out.push_back({std::string(t), start, start + piece.size()});
}

void split(std::string_view text, std::size_t base, Pattern p, std::vector<SpeechSegment>& out);

// One line (without its terminator) starting at byte `start` of the chapter.
void split_line(std::string_view line, std::size_t start, Pattern p,
                std::vector<SpeechSegment>& out) {
  if (trim(line).empty()) return;
  if (line.size() <= kMaxSegmentBytes) {
    push_trimmed(line, start, out);
    return;
  }
  auto piece = [&](std::size_t from, std::size_t to) {
    std::string_view s = line.substr(from, to - from);
    if (p == Pattern::Sentence && s.size() > kMaxSegmentBytes) {
      split(s, start + from, Pattern::Clause, out);
    } else {
      push_trimmed(s, start + from, out);
    }
  };
  const RE2& re = regex(p);
  const re2::StringPiece input(line.data(), line.size());
  re2::StringPiece m;
  std::size_t from = 0;
  while (from < line.size() && re.Match(input, from, line.size(), RE2::UNANCHORED, &m, 1)) {
    const std::size_t to = static_cast<std::size_t>(m.data() - line.data()) + m.size();
    piece(from, to);
    from = to;
  }
  if (from < line.size()) piece(from, line.size());
}

void split(std::string_view text, std::size_t base, Pattern p, std::vector<SpeechSegment>& out) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      split_line(text.substr(pos), base + pos, p, out);
      return;
    }
    std::size_t end = nl;
    if (end > pos && text[end - 1] == '\r') --end;
    split_line(text.substr(pos, end - pos), base + pos, p, out);
    pos = nl + 1;
  }
}

// The engine's result for one segment, or nothing when `st` was stopped first. The
// synthesis runs on a worker of its own so that cancellation does not wait for it.
std::optional<Result<std::vector<float>>> synth_or_cancel(const SynthFn& engine,
                                                          const std::string& text,
                                                          const std::string& voice,
                                                          std::stop_token st) {
  struct Slot {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<Result<std::vector<float>>> result;
  };
  auto slot = std::make_shared<Slot>();
  runtime::execute([slot, engine, text, voice] {
    std::optional<Result<std::vector<float>>> r;
    try {
      r.emplace(engine(text, voice));
    } catch (...) {
      r.emplace(fail(AppError::task(runtime::describe_exception(std::current_exception()))));
    }
    {
      std::lock_guard lk(slot->mu);
      slot->result = std::move(r);
    }
    slot->cv.notify_all();
  });
  std::unique_lock lk(slot->mu);
  slot->cv.wait(lk, st, [&] { return slot->result.has_value(); });
  // Cancelled while waiting: a result that came in meanwhile is dropped too.
  if (st.stop_requested() || !slot->result) return std::nullopt;
  return std::move(slot->result);
}

// A clip handed to the progress watcher, or (with no signal) the mark that every
// segment of the run has been tried.
struct Watch {
  static constexpr std::size_t kEnd = std::numeric_limits<std::size_t>::max();
  std::size_t index = kEnd;
  ClipSignal signal;
};

}  // namespace

std::vector<SpeechSegment> split_text(std::string_view text) {
  std::vector<SpeechSegment> out;
  split(text, 0, Pattern::Sentence, out);
  return out;
}

ChapterSpeech::ChapterSpeech(SynthFn engine, std::string_view text)
    : segments_(split_text(text)),
      engine_(std::move(engine)),
      current_(std::make_shared<Current>()) {}

ChapterSpeech::~ChapterSpeech() {
  cancel();
}

void ChapterSpeech::cancel() {
  cancel_.request_stop();
}

std::size_t ChapterSpeech::current() const {
  std::lock_guard lk(current_->mu);
  return current_->index;
}

ChapterSpeech::Playback ChapterSpeech::start(std::string voice) {
  auto [input, output] = queue_new();
  queue_ = input;
  auto [events_tx, events_rx] = make_channel<PlaybackEvent>(1);
  cancel_.request_stop();
  cancel_ = std::stop_source();

  runtime::spawn([segments = segments_, voice = std::move(voice), current = current_,
                  engine = engine_, st = cancel_.get_token(), input = std::move(input),
                  events = std::move(events_tx)]() mutable {
    std::size_t s;
    {
      std::lock_guard lk(current->mu);
      s = std::min(current->index, segments.size());
    }
    const std::size_t remaining = segments.size() - s;

    // One watcher per run follows the clips in append order, which is playback order,
    // so its events reach the listener in that order.
    auto [watch_tx, watch_rx] = make_channel<Watch>(remaining + 1);
    auto rx = std::make_shared<Receiver<Watch>>(std::move(watch_rx));
    runtime::spawn([rx, events, current] {
      bool any_clip = false;
      bool last_played = false;
      while (auto w = rx->recv()) {
        if (w->index == Watch::kEnd) {
          // Every segment was tried: the chapter ends once the last clip that was
          // appended has played, or at once when none was.
          if (!any_clip || last_played) events.send(PlaybackEvent::finished());
          return;
        }
        any_clip = true;
        last_played = false;
        while (auto done = w->signal.recv()) {
          if (!*done) {
            // The index first: a listener that acts on the event (a voice change
            // restarting from the segment heard) must find it already current.
            {
              std::lock_guard lk(current->mu);
              current->index = w->index;
            }
            if (!events.send(PlaybackEvent::started(w->index))) return;
          } else {
            last_played = true;
          }
        }
      }
    });

    for (std::size_t i = 0; i < remaining; ++i) {
      const SpeechSegment& seg = segments[s + i];
      auto r = synth_or_cancel(engine, seg.text, voice, st);
      if (!r) return;  // cancelled: nothing more is synthesized or appended
      if (!*r) {
        std::fprintf(stderr, "%s\n", r->error().text().c_str());
      } else {
        ClipSignal signal = input->append(Clip::from(std::move(**r)));
        watch_tx.send(Watch{s + i, std::move(signal)});
      }
    }
    // Marked after the last segment was tried, also when it failed or when there was
    // none: the output ends instead of playing silence for ever.
    input->set_finished();
    watch_tx.send(Watch{});
  });

  return {std::move(output), std::move(events_rx)};
}

}  // namespace quire::tts
