#include "app/app.h"

#include "app/home.h"
#include "app/routes.h"

namespace quire::app {

App::App(kit::ui::Loop& loop, std::optional<cli::StartCommand> command)
    : command_(std::move(command)),
      ctx_(loop),
      router_(routes::kHome),
      loading_view_(std::make_unique<components::Loading>(ctx_, kLoadingTip)),
      scope_(loop) {
  ctx_.provide(theme_);
  ctx_.provide(history_);
  ctx_.provide(input_active_);
  ctx_.provide(command_);
  ctx_.provide(router_);
  add_routes(router_);
  // After the first frame, which shows the loading screen.
  scope_.post([this] { load(); });
}

void App::load() {
  // In this order: the history, the book sources, the read-aloud settings, the theme.
  const std::vector<std::function<Result<void>()>> loaders = {
      [this]() -> Result<void> {
        auto h = cache::History::load();
        if (!h) return fail(h.error());
        history_ = std::move(*h);
        return {};
      },
      [this]() -> Result<void> {
        auto t = theme::load_theme();
        if (!t) return fail(t.error());
        theme_ = *t;
        return {};
      },
  };
  for (const auto& step : loaders) {
    if (auto r = step(); !r) {
      app_error_ = r.error().text();
      break;
    }
  }
  loading_ = false;
  loading_view_.reset();
  if (app_error_) {
    error_view_ = std::make_unique<components::MessageModal>(ctx_, *app_error_, true);
  } else {
    layout_ = std::make_unique<Layout>(ctx_, router_, command_);
  }
}

void App::render(kit::ui::Frame& frame, kit::draw::Rect area) {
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
