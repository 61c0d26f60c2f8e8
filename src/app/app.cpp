#include "app/app.h"

#include "pages/home/home.h"
#include "pages/routes.h"

namespace quire::app {

App::App(kit::ui::Loop& loop, std::optional<cli::StartCommand> command)
    : command_(std::move(command)),
      router_(routes::kHome),
      state_{{loop, theme_, focus_}, router_, history_, book_sources_, &read_aloud_},
      loading_view_(std::make_unique<components::Loading>(state_, kLoadingTip)),
      scope_(loop) {
  routes::add_routes(state_);
  // After the first frame, which shows the loading screen.
  scope_.post([this] { load(); });
}

void App::load() {
  // The files are read on the runtime, never on the UI thread: whatever a stored file
  // is, the loading screen stays drawn and Ctrl+C ends the program.
  struct Loaded {
    cache::History history;
    book_source::BookSourceCache book_sources;
    tts::TTSConfig tts_config;
    theme::ThemeConfig theme;
  };
  scope_.spawn(
      []() -> Result<Loaded> {
        // In this order: the history, the book sources, the read-aloud settings, the
        // theme; the first failure stops them.
        auto history = cache::History::load();
        if (!history) return fail(history.error());
        auto sources = book_source::BookSourceCache::load();
        if (!sources) return fail(sources.error());
        auto tts_config = tts::TTSConfig::load();
        if (!tts_config) return fail(tts_config.error());
        auto theme = theme::load_theme();
        if (!theme) return fail(theme.error());
        return Loaded{std::move(*history), std::move(*sources), *tts_config, *theme};
      },
      [this](auto& loaded) {
        if (loaded) {
          history_ = std::move(loaded->history);
          book_sources_ = std::move(loaded->book_sources);
          book_sources_synced_ = book_sources_;
          tts_config_ = loaded->tts_config;
          tts_config_loaded_ = true;
          theme_ = std::move(loaded->theme);
        } else {
          app_error_ = loaded.error().text();
        }
        finish_loading();
      });
}

void App::release() {
  if (tts_config_loaded_) (void)tts_config_.save();
  if (!book_sources_ || book_sources_ == book_sources_synced_) return;
  if (auto saved = book_sources_->save(); !saved) {
    throw Panic("save book source cache failed: " + saved.error().text());
  }
  book_sources_synced_ = book_sources_;
}

void App::finish_loading() {
  loading_ = false;
  loading_view_.reset();
  if (app_error_) {
    error_view_ = std::make_unique<components::MessageModal>(state_, *app_error_, true);
  } else {
    layout_ = std::make_unique<Layout>(state_, command_);
  }
}

void App::layout(kit::draw::Rect area) {
  if (error_view_) {
    error_view_->layout(area);
  } else if (loading_view_) {
    loading_view_->layout(area);
  } else if (layout_) {
    layout_->layout(area);
  }
}

void App::render(kit::ui::Frame& frame, kit::draw::Rect area) const {
  if (error_view_) {
    error_view_->render(frame, area);
  } else if (loading_view_) {
    loading_view_->render(frame, area);
  } else if (layout_) {
    layout_->render(frame, area);
  }
}

bool App::on_key(const kit::ui::Key& key) {
  if (error_view_) return error_view_->on_key(key);
  if (layout_) return layout_->on_key(key);
  return false;
}

}  // namespace quire::app
