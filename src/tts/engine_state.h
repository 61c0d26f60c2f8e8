#pragma once
// What the reading view needs to read aloud, shared by the settings panel that prepares
// it: the speech engine with the opened audio output (or why it could not be had), and
// the downloaders of the two model files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "runtime/app_error.h"
#include "tts/audio/output.h"
#include "tts/chapter.h"
#include "tts/download.h"
#include "tts/synthesizer.h"

namespace quire::tts {

struct LoadedEngine {
  std::shared_ptr<SpeechEngine> engine;  // absent when `synth` is another engine's
  SynthFn synth;
  std::shared_ptr<audio::AudioOutput> output;
};

// Not loaded, loaded, or failed with the failure's text. Used on one thread; whoever
// needs to know of a change watches it.
class EngineState {
 public:
  bool not_loaded() const { return std::holds_alternative<std::monostate>(v_); }
  const LoadedEngine* loaded() const { return std::get_if<LoadedEngine>(&v_); }
  const std::string* failure() const { return std::get_if<std::string>(&v_); }

  void set_loaded(LoadedEngine e) {
    v_ = std::move(e);
    changed();
  }
  void set_failed(std::string why) {
    v_ = std::move(why);
    changed();
  }

  // Runs `f` after each change until the returned watch is dropped.
  class Watch {
   public:
    Watch() = default;
    Watch(EngineState* state, std::uint64_t id) : state_(state), id_(id) {}
    Watch(Watch&& o) noexcept : state_(std::exchange(o.state_, nullptr)), id_(o.id_) {}
    Watch& operator=(Watch&& o) noexcept {
      if (this != &o) {
        reset();
        state_ = std::exchange(o.state_, nullptr);
        id_ = o.id_;
      }
      return *this;
    }
    ~Watch() { reset(); }
    void reset() {
      if (state_) state_->watchers_.erase(id_);
      state_ = nullptr;
    }

   private:
    EngineState* state_ = nullptr;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Watch watch(std::function<void()> f) {
    watchers_.emplace(next_watch_, std::move(f));
    return Watch(this, next_watch_++);
  }

 private:
  void changed() {
    // A watcher may drop its own watch while it runs.
    const auto copy = watchers_;
    for (const auto& [id, f] : copy)
      if (watchers_.contains(id)) f();
  }

  std::variant<std::monostate, LoadedEngine, std::string> v_;
  std::map<std::uint64_t, std::function<void()>> watchers_;
  std::uint64_t next_watch_ = 1;
};

// Builds the engine from the two files and opens the default audio output.
Result<LoadedEngine> prepare_engine(const std::filesystem::path& model,
                                    const std::filesystem::path& voices);

// The two files in the model folder, each with its downloader. Dropping it stops their
// downloads (the partial files stay).
class ModelFiles {
 public:
  // In model_dir(), fetched from model_base_url().
  ModelFiles();
  ModelFiles(const std::filesystem::path& dir, const std::string& base_url);
  ModelFiles(const ModelFiles&) = delete;
  ModelFiles& operator=(const ModelFiles&) = delete;
  ~ModelFiles();

  // Why there are no downloaders ("No home directory found").
  const std::optional<std::string>& error() const { return error_; }
  Downloader* model() { return model_.get(); }
  Downloader* voices() { return voices_.get(); }

 private:
  void init(const std::filesystem::path& dir, const std::string& base_url);

  std::optional<std::string> error_;
  std::unique_ptr<Downloader> model_, voices_;
};

}  // namespace quire::tts
