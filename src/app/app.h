#pragma once
// The root component: owns the state every page shares, loads it at start behind a
// loading screen, and then shows the router.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/layout.h"
#include "book_source/book_source_cache.h"
#include "cache/history.h"
#include "cli/cli.h"
#include "components/loading.h"
#include "components/message_modal.h"
#include "kit/ui/router.h"
#include "kit/ui/scope.h"
#include "pages/app_state.h"
#include "theme/theme.h"
#include "tts/config.h"
#include "tts/engine_state.h"

namespace quire::app {

// The start-up error shown for `error` of reading `file`: its name and place
// ("history.json 第 2 行第 0 列: …") and the offer to move it aside.
std::string startup_error_text(const std::optional<std::filesystem::path>& file,
                               const std::string& error);

class App : public kit::ui::Component {
 public:
  static constexpr const char* kLoadingTip = "加载缓存中...";

  // Owns what the pages share (pages::AppState: theme, history, book sources, read-aloud,
  // the input flag, the router) and hands it to every page.
  App(kit::ui::Loop& loop, std::optional<cli::StartCommand> command);

  // Once the loop has ended: writes the read-aloud settings when they were loaded (a
  // failed write is ignored), then the book sources when they changed since they were
  // loaded or last saved; a failed write of those is the panic "save book source cache
  // failed".
  void release();

  void layout(kit::draw::Rect area) override;
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

  bool loading() const { return loading_; }
  const std::optional<std::string>& app_error() const { return app_error_; }
  pages::AppState& state() { return state_; }
  kit::ui::Router& router() { return router_; }

 private:
  // Runs the start-up loaders in order on the runtime; the first failure stops them.
  void load();
  // Shows the router, or the error dialog when a loader failed.
  void finish_loading();
  // r under the start-up error: the file that failed is renamed "<name>.bad-<time>" beside
  // itself (never deleted) and loading starts again without it.
  bool move_failed_file_aside();

  std::optional<cli::StartCommand> command_;
  theme::ThemeConfig theme_ = theme::ThemeConfig::default_theme();
  std::optional<cache::History> history_;
  std::optional<book_source::BookSourceCache> book_sources_;
  // The book sources as last loaded or saved, so that an unchanged list is not written.
  std::optional<book_source::BookSourceCache> book_sources_synced_;
  tts::TTSConfig tts_config_;
  bool tts_config_loaded_ = false;  // a file that did not read is never overwritten
  tts::EngineState engine_state_;
  tts::ModelFiles model_files_;
  kit::ui::Focus focus_;
  pages::ReadAloudState read_aloud_{tts_config_, engine_state_, model_files_};
  // What the pages share (it names the router, made just after it). Pages live in the
  // router, which goes first: a page leaving may still write to the state.
  pages::AppState state_;
  kit::ui::Router router_;

  bool loading_ = true;
  std::optional<std::string> app_error_;
  std::optional<std::filesystem::path> failed_file_;
  // Dropped when loading ends, which stops its spinner timer.
  std::unique_ptr<components::Loading> loading_view_;
  std::unique_ptr<components::MessageModal> error_view_;
  std::unique_ptr<Layout> layout_;
  kit::ui::Scope scope_;
};

}  // namespace quire::app
