/*
 * Stands between the app and the current page: layout, drawing and keys are passed to the page the
 * router holds, and nothing is laid out or drawn when it holds none. Construction may first
 * navigate to the page a start command asks for. After that a key reaches the page before the
 * global shortcuts are tried.
 */
#include "app/layout.h"

#include <filesystem>

#include "cache/history.h"
#include "pages/routes.h"

namespace quire::app {

using kit::ui::Key;

Layout::Layout(pages::AppState& state, const std::optional<cli::StartCommand>& command)
    : state_(state), router_(state.router) {
  if (command) open_start_page(*command);
}

void Layout::open_start_page(const cli::StartCommand& command) {
  if (std::holds_alternative<cli::Quick>(command)) {
    const auto& history = state_.history;
    // With no history loaded, or an empty one, nothing is navigated and the router stays where it
    // was; front() below needs at least one entry.
    if (!history || history->histories.empty()) return;
    const auto& [key, item] = history->histories.front();
    routes::open_history_entry(router_, key, item);
  } else if (std::holds_alternative<cli::Network>(command)) {
    router_.navigate(routes::kBookSource);
  } else if (const auto* local = std::get_if<cli::Local>(&command)) {
    // A given path travels with the navigation as its argument; without one the same page is
    // opened with no argument.
    if (local->path) {
      router_.navigate(routes::kSelectFile, *local->path);
    } else {
      router_.navigate(routes::kSelectFile);
    }
  } else if (std::holds_alternative<cli::History>(command)) {
    router_.navigate(routes::kSelectHistory);
  }
}

void Layout::layout(kit::draw::Rect area) {
  if (auto* page = router_.page()) page->layout(area);
}

void Layout::render(kit::ui::Frame& frame, kit::draw::Rect area) const {
  if (const auto* page = router_.made_page()) page->render(frame, area);
}

bool Layout::on_key(const Key& key) {
  // The flag as it was when the key came: the page may change it while handling it.
  const bool global =
      !state_.focus.text_input() && key.code == kit::ui::KeyCode::Char && key.unmodified();
  bool used = false;
  if (auto* page = router_.page()) used = page->on_key(key);
  // The global keys work whatever the page did with the key, dialogs and panels included.
  if (!global) return used;
  if (key.is_either_case('b')) {
    router_.back();
    return true;
  }
  if (key.is_either_case('g')) {
    router_.forward();
    return true;
  }
  if (key.is_either_case('q')) {
    state_.loop.request_exit();
    return true;
  }
  return used;
}

}  // namespace quire::app
