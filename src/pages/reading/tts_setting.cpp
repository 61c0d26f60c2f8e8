/*
 * Shows the read-aloud settings and starts the speech engine's preparation. A change in a download
 * goes through Redraw::request, which posts one task to the UI loop; that task calls prepare(),
 * which compares its inputs with the last ones and may spawn the work in scope_. The result lands
 * in the engine state of the context, where render() reads it. Keys change the shared config or
 * the downloaders directly, so the panel itself keeps little more than the focus and the
 * preparation's bookkeeping.
 */
#include "pages/reading/tts_setting.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "components/theme_style.h"
#include "kit/draw/gauge.h"
#include "text/wrap.h"
#include "theme/theme.h"
#include "tts/config.h"
#include "tts/engine_state.h"

namespace quire::pages {

namespace draw = kit::draw;
using kit::ui::Key;
using kit::ui::KeyCode;

// Divides by 1024 until the value drops below 1024 or the last unit is reached. 1536 bytes become
// 1.5 and print as "1.50 KB"; 2048 TB stay "2048.00 TB", since the bound on `unit` keeps the index
// inside kUnits.
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (unit + 1 < std::size(kUnits) && v >= 1024.0) {
    v /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.2f} {}", v, kUnits[unit]);
}

// Shared by the panel, the download callbacks and the posted tasks, so it can outlive the panel.
// `mu` covers `alive` between a download's thread and the destructor; `pending` is atomic because
// it is tested before the lock is taken.
struct TTSSettingPanel::Redraw {
  Redraw(kit::ui::Loop& l, TTSSettingPanel& p) : loop(&l), panel(&p) {}
  // One pending redraw is enough however fast the chunks come. On the UI thread, a
  // finished download may start the engine's preparation.
  static void request(const std::shared_ptr<Redraw>& r) {
    if (r->pending.exchange(true)) return;
    std::lock_guard lk(r->mu);
    if (!r->alive) return;
    r->loop->post([r] {
      // Cleared before prepare(), so a change that arrives while it runs posts a new task instead
      // of being swallowed.
      r->pending = false;
      if (r->alive) r->panel->prepare();  // the panel goes on this thread too
    });
  }
  std::mutex mu;
  kit::ui::Loop* loop;  // outlives every page
  TTSSettingPanel* panel;
  bool alive = true;
  std::atomic<bool> pending{false};
};

TTSSettingPanel::TTSSettingPanel(AppState& ctx)
    : ctx_(ctx), redraw_(std::make_shared<Redraw>(ctx.loop, *this)), scope_(ctx.loop) {
  // The callbacks hold the Redraw by shared_ptr and not `this`, because the downloaders go on
  // after the panel is closed.
  for (std::size_t row : {Model, Voices}) {
    if (auto* d = downloader(row)) d->state()->set_on_change([r = redraw_] { Redraw::request(r); });
  }
  // The files may be there already, in which case no download would report a change and trigger
  // this.
  prepare();
}

TTSSettingPanel::~TTSSettingPanel() {
  // Waits for a request() that is between its `alive` check and its post; later ones see false and
  // touch neither loop nor panel.
  std::lock_guard lk(redraw_->mu);
  redraw_->alive = false;
}

const std::vector<components::ShortcutRow>& TTSSettingPanel::help_rows() {
  static const std::vector<components::ShortcutRow> rows = {
      {"切换章节选择模式", "Tab"}, {"关闭TTS设置模式", "T"},   {"上一项", "↑ / K"},
      {"下一项", "↓ / J"},         {"确认/开始下载", "Enter"}, {"取消下载", "Esc"},
      {"减小速度/音量", "← / H"},  {"增大速度/音量", "→ / L"}, {"切换自动播放", "← / →"},
  };
  return rows;
}

// Null for the four option rows, and also for a file row whose downloader ModelFiles could not
// give, so callers must test the result even for Model and Voices.
tts::Downloader* TTSSettingPanel::downloader(std::size_t row) const {
  auto& files = ctx_.read_aloud->files;
  if (row == Model) return files.model();
  if (row == Voices) return files.voices();
  return nullptr;
}

// Runs on every posted download change, so it must be cheap and repeatable: it acts only when one
// of the three inputs differs from last time. Going from {true, false, true} to {true, true, true}
// starts the work; a further call with the same values returns at once. The first call always
// passes, as inputs_ is still empty.
void TTSSettingPanel::prepare() {
  auto& engine = ctx_.read_aloud->engine;
  tts::Downloader* model = downloader(Model);
  tts::Downloader* voices = downloader(Voices);
  const std::array<bool, 3> inputs{model && model->downloaded(), voices && voices->downloaded(),
                                   engine.not_loaded()};
  if (inputs_ == inputs) return;
  inputs_ = inputs;
  const std::uint64_t id = ++preparation_;  // an earlier preparation's result is dropped
  // The id has just moved on, so the older callback will return before resetting this flag; it has
  // to be reset here.
  preparing_ = false;
  if (!inputs[0] || !inputs[1] || !inputs[2]) return;
  preparing_ = true;
  // The paths are captured as copies, so the work needs neither the downloaders nor the panel.
  scope_.spawn([m = model->path(), v = voices->path()] { return tts::prepare_engine(m, v); },
               [this, id](const Result<tts::LoadedEngine>& r) {
                 if (id != preparation_) return;
                 preparing_ = false;
                 auto& state = ctx_.read_aloud->engine;
                 // The engine state lives in the context and may have been settled while this work
                 // ran; a state already decided is kept.
                 if (!state.not_loaded()) return;
                 if (r) {
                   state.set_loaded(*r);
                 } else {
                   state.set_failed(r.error().text());
                 }
               });
}

// Draws from top to bottom with one cursor `y`, which the three lambdas share and advance. Each
// checks it against the bottom of the frame, so a small area cuts the content off rather than
// writing outside it.
void TTSSettingPanel::render(kit::ui::Frame& frame, draw::Rect area) const {
  const auto& theme = ctx_.theme;
  const auto& config = ctx_.read_aloud->config;
  const auto& engine = ctx_.read_aloud->engine;
  auto& buf = frame.buffer();
  draw::Block block = components::framed(theme.basic);
  block.title(draw::Line(kTitle));
  const draw::Rect inner = draw::render_framed(area, buf, theme.basic.text, block);
  if (inner.empty()) return;

  int y = inner.y;
  auto text = [&](const std::string& s, const draw::Style& style) {
    for (const auto& line : text::wrap_lines(s, inner.width)) {
      if (y >= inner.bottom()) return;
      buf.set_string(inner.x, y++, line, style, inner.width);
    }
  };
  auto head = [&](std::size_t row, const std::string& s) {
    text(s, row == focus_ ? theme.highlight : theme.basic.text);
  };
  auto gap = [&] {
    if (y < inner.bottom()) ++y;
  };

  for (std::size_t row : {Model, Voices}) {
    const std::string label = row == Model ? "检查点模型" : "语音数据";
    tts::Downloader* d = downloader(row);
    if (!d) {
      head(row, label + " - 未下载");
      // error() is dereferenced unchecked: ModelFiles must hold an error whenever it gives a null
      // downloader.
      text("下载失败, 按Enter重新开始下载, Error:" + *ctx_.read_aloud->files.error(),
           theme.basic.text);
    } else if (d->downloaded()) {
      head(row, label + " - 已下载");
      text("文件地址: " + d->path().string(), theme.basic.text);
    } else {
      // One snapshot for the label, the error and the gauge, since the download's thread may
      // change the state between two reads.
      const tts::DownloadStatus s = d->state()->get();
      head(row, label + (s.downloading ? " - 下载中" : " - 未下载"));
      if (s.error) {
        text("下载失败, 按Enter重新开始下载, Error:" + *s.error, theme.basic.text);
      } else if (s.downloading) {
        if (y < inner.bottom()) {
          // A total of 0 would divide by zero and gives an empty gauge; 50 of 200 bytes give 0.25,
          // and more bytes than announced stop at 1.0.
          const double ratio =
              s.total == 0 ? 0.0 : std::min(1.0, static_cast<double>(s.downloaded) / s.total);
          draw::Gauge()
              .ratio(ratio)
              .label(size_text(s.downloaded) + "/" + size_text(s.total))
              .style(theme.basic.text)
              .gauge_style(draw::Style{}.with_fg(theme.colors.primary_color))
              .render(draw::Rect{inner.x, y++, inner.width, 1}, buf);
        }
      } else {
        text("未下载, 按Enter开始下载", theme.basic.text);
      }
    }
    gap();
  }
  head(VoiceChoice, "<" + std::string(config.voice.id()) + ">");
  head(Speed, "播放速度: " + tts::shortest(config.speed));
  head(Volume, "音量: " + tts::shortest(config.volume));
  head(AutoPlay, std::string("自动播放: ") + (config.auto_play ? "开" : "关"));
  gap();
  // A failure is shown first, then a loaded engine, then a running preparation. With none of
  // these, as when a file is still to be downloaded, the line is left out.
  if (const std::string* why = engine.failure()) {
    text("语音引擎不可用: " + *why,
         theme.basic.text.patch(draw::Style{}.with_fg(theme.colors.error_color)));
  } else if (engine.loaded()) {
    text("语音引擎已加载", theme.basic.text);
  } else if (preparing_) {
    text("语音引擎加载中...", theme.basic.text);
  }
}

// Returns true when the key was used. Moving the focus works on all rows; after that the file rows
// take only Enter and Esc, and the option rows only left and right.
bool TTSSettingPanel::on_key(const Key& key) {
  const bool left = key.code == KeyCode::Left || key.is('h');
  const bool right = key.code == KeyCode::Right || key.is('l');
  if (key.code == KeyCode::Down || key.is('j')) {
    // Stops at the last row, index 5, without wrapping round to the first.
    focus_ = std::min(focus_ + 1, kRows - 1);
    return true;
  }
  if (key.code == KeyCode::Up || key.is('k')) {
    // focus_ is unsigned, so decrementing 0 would give a huge row number.
    if (focus_ > 0) --focus_;
    return true;
  }
  if (tts::Downloader* d = downloader(focus_)) {
    if (key.code == KeyCode::Enter) {
      if (!d->downloaded()) d->start();  // does nothing while one runs
      return true;
    }
    if (key.code == KeyCode::Esc) {
      // Esc counts as used on a file row even when there is nothing to cancel, so it doesn't
      // travel on to whoever handles unused keys.
      if (d->state()->get().downloading) d->cancel();
      return true;
    }
    return false;
  }
  // From here on exactly one direction matters: `right` false means left.
  if (!left && !right) return false;
  auto& config = ctx_.read_aloud->config;
  switch (focus_) {
    case VoiceChoice:
      config.step_voice(right);
      break;
    case Speed:
      config.step_speed(right);
      break;
    case Volume:
      config.step_volume(right);
      break;
    case AutoPlay:
      // Sets the value instead of toggling it: right is on, left is off, and repeating a key
      // changes nothing.
      config.auto_play = right;
      break;
    default:
      return false;
  }
  return true;
}

}  // namespace quire::pages
