/*
 * Starts the program in stages: a loading view is shown while the stored files are read off the UI
 * thread, then either the main layout or an error view takes its place. The read's callback stores
 * the results or the error and calls finish_loading(), which builds the next view. From the error
 * view, the r key can rename the file that failed and run load() again. release() writes back the
 * settings and any changed book sources.
 */
#include "app/app.h"

#include <re2/re2.h>

#include <memory>

#include "cache/data_dir.h"

#include "pages/home/home.h"
#include "pages/routes.h"

namespace quire::app {

App::App(kit::ui::Loop& loop, std::optional<cli::StartCommand> command)
    : command_(std::move(command)),
      state_{{loop, theme_, focus_}, router_, history_, book_sources_, &read_aloud_},
      router_(routes::kHome),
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
  // The file whose reading failed, named by the loader that read it.
  auto failed = std::make_shared<std::optional<std::filesystem::path>>();
  // The reading lambda captures only the shared slot, not this, so it leaves the App's members
  // alone while it runs on the runtime. The slot is shared because the second lambda reads it
  // after the first has finished.
  scope_.spawn(
      [failed]() -> Result<Loaded> {
        // In this order: the history, the book sources, the read-aloud settings, the
        // theme; the first failure stops them.
        auto note = [&](Result<std::filesystem::path> path) {
          // If even the path cannot be found, the slot stays empty; the error is then shown
          // without a file name and r has nothing to rename.
          if (path) *failed = *path;
        };
        auto history = cache::History::load();
        // The comma runs note() first and returns the fail() value.
        if (!history) return note(cache::history_path()), fail(history.error());
        auto sources = book_source::BookSourceCache::load();
        if (!sources) return note(cache::book_sources_path()), fail(sources.error());
        auto tts_config = tts::TTSConfig::load();
        if (!tts_config) return note(cache::tts_config_path()), fail(tts_config.error());
        auto theme = theme::load_theme();
        if (!theme) return note(cache::theme_path()), fail(theme.error());
        return Loaded{std::move(*history), std::move(*sources), *tts_config, *theme};
      },
      [this, failed](auto& loaded) {
        // The members change only once all four loads have succeeded, so a failure never leaves
        // them half filled.
        if (loaded) {
          history_ = std::move(loaded->history);
          book_sources_ = std::move(loaded->book_sources);
          // This copy is what release() compares with to see whether the sources need writing.
          book_sources_synced_ = book_sources_;
          tts_config_ = loaded->tts_config;
          // Until this is set, release() does not save the settings, so defaults never overwrite a
          // file that could not be read.
          tts_config_loaded_ = true;
          theme_ = std::move(loaded->theme);
        } else {
          failed_file_ = *failed;
          app_error_ = startup_error_text(failed_file_, loaded.error().text());
        }
        finish_loading();
      });
}

// A failed settings save is ignored, while a failed book source save throws. The synced copy is
// updated only after a successful save, so a further call without changes writes no sources.
void App::release() {
  if (tts_config_loaded_) (void)tts_config_.save();
  if (!book_sources_ || book_sources_ == book_sources_synced_) return;
  if (auto saved = book_sources_->save(); !saved) {
    throw Panic("save book source cache failed: " + saved.error().text());
  }
  book_sources_synced_ = book_sources_;
}

std::string startup_error_text(const std::optional<std::filesystem::path>& file,
                               const std::string& error) {
  if (!file) return error;
  std::string text = file->filename().string();
  // "… at line 2 column 0" names the place in the file.
  static const re2::RE2 place(R"((.*?),? at line (\d+),? column (\d+)(.*))");
  std::string before, line, column, after;
  if (re2::RE2::FullMatch(error, place, &before, &line, &column, &after)) {
    text += " 第 " + line + " 行第 " + column + " 列: " + before + after;
  } else {
    text += ": " + error;
  }
  return text + "\n按 r 将此文件改名为 " + file->filename().string() +
         ".bad-<时间> 并继续，按 q 退出";
}

// On false nothing has changed and the error view stays up, so the key can be pressed again.
bool App::move_failed_file_aside() {
  if (!failed_file_) return false;
  const std::string stamp = cache::DateTime::now().format("%Y%m%d-%H%M%S");
  std::filesystem::path aside = *failed_file_;
  // += extends the file name itself, where /= would add a path component; the renamed file stays
  // in its folder.
  aside += ".bad-" + stamp;
  std::error_code ec;
  std::filesystem::rename(*failed_file_, aside, ec);  // a link is moved, never its target
  if (ec) return false;
  // The old error must be cleared before load(): finish_loading() would show it again even after a
  // good read, and a remaining error view would hide the loading view. Another bad file brings up
  // a new error.
  failed_file_.reset();
  app_error_.reset();
  error_view_.reset();
  loading_ = true;
  loading_view_ = std::make_unique<components::Loading>(state_, kLoadingTip);
  load();
  return true;
}

void App::finish_loading() {
  loading_ = false;
  loading_view_.reset();
  if (app_error_) {
    error_view_ = std::make_unique<components::MessageModal>(state_, *app_error_, true);
  } else {
    // The layout is built only now, when the stored data is in place.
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

// While loading there is no layout yet, so keys are reported as unhandled. Without a known failed
// file, r goes to the error view like other keys.
bool App::on_key(const kit::ui::Key& key) {
  if (error_view_) {
    if (key.is('r') && failed_file_) return move_failed_file_aside();
    return error_view_->on_key(key);
  }
  if (layout_) return layout_->on_key(key);
  return false;
}

}  // namespace quire::app
