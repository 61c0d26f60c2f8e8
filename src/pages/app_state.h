#pragma once
// What every page is made with: the state the root owns and the pages share. A page
// reaches each value by name, so a page that needs one it is not given does not build.
#include <filesystem>
#include <optional>

#include "book_source/book_source_cache.h"
#include "cache/history.h"
#include "components/context.h"
#include "kit/draw/tree.h"
#include "kit/ui/router.h"
#include "tts/config.h"
#include "tts/engine_state.h"

namespace quire::pages {

// The file browser as it was left: its folder and its tree (open folders, the cursor), so
// that coming back to it shows it the same.
struct BrowserMemory {
  std::optional<std::filesystem::path> folder;
  kit::draw::TreeState tree;
};

// Read-aloud: the settings, the engine and the two model files.
struct ReadAloudState {
  tts::TTSConfig& config;
  tts::EngineState& engine;
  tts::ModelFiles& files;
};

struct AppState : components::Context {
  kit::ui::Router& router;
  // Absent until loaded, or when loading failed.
  std::optional<cache::History>& history;
  std::optional<book_source::BookSourceCache>& book_sources;
  // Null where read-aloud is not offered (T and p then do nothing).
  ReadAloudState* read_aloud = nullptr;
  BrowserMemory browser{};
};

}  // namespace quire::pages
