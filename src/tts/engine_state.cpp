/*
 * Pairs a speech engine with the default audio output, and gives the two model files one
 * downloader each.
 */
#include "tts/engine_state.h"

#include "tts/model_dir.h"

namespace quire::tts {

Result<LoadedEngine> prepare_engine(const std::filesystem::path& model,
                                    const std::filesystem::path& voices) {
  // The engine comes first, so when it fails no audio output is opened.
  auto engine = SpeechEngine::create(model, voices);
  if (!engine) return fail(engine.error());
  auto output = audio::AudioOutput::open_default();
  if (!output) return fail(output.error());
  return LoadedEngine{*engine, synth_with<Voice>(*engine), std::move(*output)};
}

ModelFiles::ModelFiles() {
  auto dir = model_dir();
  if (!dir) {
    // Both downloaders stay null here, so callers must expect null from model() and voices().
    error_ = dir.error().text();
    return;
  }
  init(*dir, model_base_url());
}

ModelFiles::ModelFiles(const std::filesystem::path& dir, const std::string& base_url) {
  init(dir, base_url);
}

void ModelFiles::init(const std::filesystem::path& dir, const std::string& base_url) {
  model_ =
      std::make_unique<Downloader>(dir / kModelFileName, model_file_url(kModelFileName, base_url));
  voices_ = std::make_unique<Downloader>(dir / kVoicesFileName,
                                         model_file_url(kVoicesFileName, base_url));
}

ModelFiles::~ModelFiles() {
  // The pointers are null when no model folder was found.
  if (model_) model_->cancel();
  if (voices_) voices_->cancel();
}

}  // namespace quire::tts
