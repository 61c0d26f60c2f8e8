#pragma once
// The read-aloud settings panel "听书设置": the two model files (downloaded, downloading
// with a gauge, not downloaded, failed), the voice, the speed, the volume and auto play,
// one row focused at a time. It prepares the speech engine and the audio output once
// both files are there, and says why read-aloud is unavailable when that failed.
//
// The files' downloaders belong to the root (tts::ModelFiles), so a download goes on
// while the panel is closed and a reopened panel shows it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/shortcut_info.h"
#include "kit/ui/scope.h"
#include "pages/app_state.h"
#include "tts/download.h"

namespace quire::pages {

// "512 B", "1.50 KB", "310.25 MB", "2.00 GB", "1.00 TB".
std::string size_text(std::uint64_t bytes);

class TTSSettingPanel : public kit::ui::Component {
 public:
  static constexpr const char* kTitle = "听书设置";
  enum Row : std::size_t { Model, Voices, VoiceChoice, Speed, Volume, AutoPlay };
  static constexpr std::size_t kRows = 6;

  // Needs tts::TTSConfig, tts::EngineState and tts::ModelFiles in the context.
  explicit TTSSettingPanel(AppState& ctx);
  ~TTSSettingPanel() override;

  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

  static const std::vector<components::ShortcutRow>& help_rows();

  std::size_t focus() const { return focus_; }
  bool preparing() const { return preparing_; }

 private:
  // The engine's preparation, started again whenever what it depends on changed.
  void prepare();
  tts::Downloader* downloader(std::size_t row) const;

  // Redraws on a download's progress, from its thread, unless the panel is gone.
  struct Redraw;

  AppState& ctx_;
  std::size_t focus_ = 0;
  std::shared_ptr<Redraw> redraw_;
  std::optional<std::array<bool, 3>> inputs_;  // model there, voices there, not loaded
  std::uint64_t preparation_ = 0;              // the one whose result counts
  bool preparing_ = false;
  kit::ui::Scope scope_;
};

}  // namespace quire::pages
