/*
 * Turns text or ready-made phonemes into audio samples by running an ONNX model with a per-voice
 * style vector. An engine is built only after the model's inputs and outputs have been checked by
 * name and element type, so the synthesis loop builds its tensors without repeating that. Both
 * public synthesis calls find the voice's style pack, take the lock in shared mode, check that the
 * session is still there and hand the phonemes to synth_locked. Releasing the model takes the same
 * lock exclusively, so it waits for running calls.
 */
#include "tts/synthesizer.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "tts/g2p/g2p.h"
#include "tts/tokenizer.h"

namespace quire::tts {
namespace {

// Width of the all-zero style used for a row that holds no vector; otherwise the vector's own
// length is used.
constexpr std::size_t kStyleLength = 256;
// synth_locked asks for the outputs in this order and reads the samples from result 0, so
// "waveform" has to stay first.
constexpr const char* kOutputNames[] = {"waveform", "duration"};

AppError engine_error(std::string text) {
  return AppError::message(std::move(text));
}

}  // namespace

SpeechEngine::SpeechEngine(Private, ort::Session session, VoicesTable voices, std::string ids_name,
                           ort::ElementType speed_type)
    : session_(std::move(session)),
      voices_(std::move(voices)),
      ids_name_(std::move(ids_name)),
      speed_type_(speed_type) {}

Result<std::shared_ptr<SpeechEngine>> SpeechEngine::create(const std::filesystem::path& model,
                                                           const std::filesystem::path& voices) {
  // The table is read first, so a bad voices file fails before a model session is created.
  auto table = read_voices_file(voices);
  if (!table) return fail(table.error());
  auto session = ort::Session::create(model);
  if (!session) return fail(session.error());
  return from_parts(std::move(*session), std::move(*table));
}

Result<std::shared_ptr<SpeechEngine>> SpeechEngine::from_parts(ort::Session session,
                                                               VoicesTable voices) {
  using ort::ElementType;
  // Passes if the type equals any one of `types`; otherwise the folds join the accepted names with
  // " or " for the message. `io` is dereferenced unchecked, so look-ups are tested for null first.
  auto expect = [](const ort::IoInfo* io, std::string_view what, auto... types) -> Result<void> {
    if (((io->type == types) || ...)) return {};
    std::string want;
    ((want += (want.empty() ? "" : " or ") + std::string(ort::element_type_name(types))), ...);
    return fail(engine_error("model " + std::string(what) + " " + io->name + " is " +
                             std::string(ort::element_type_name(io->type)) + ", expected " + want));
  };
  const ort::IoInfo* ids = session.input("input_ids");
  if (!ids) ids = session.input("tokens");
  if (!ids) return fail(engine_error("model has no input input_ids"));
  if (auto r = expect(ids, "input", ElementType::Int64); !r) return fail(r.error());
  const ort::IoInfo* style = session.input("style");
  if (!style) return fail(engine_error("model has no input style"));
  if (auto r = expect(style, "input", ElementType::Float); !r) return fail(r.error());
  const ort::IoInfo* speed = session.input("speed");
  if (!speed) return fail(engine_error("model has no input speed"));
  if (auto r = expect(speed, "input", ElementType::Int32, ElementType::Float); !r)
    return fail(r.error());
  // Every run requests both outputs, so both must exist; only the waveform's type is checked
  // because the duration is not read.
  for (const char* name : kOutputNames) {
    if (!session.output(name))
      return fail(engine_error(std::string("model has no output ") + name));
  }
  if (auto r = expect(session.output("waveform"), "output", ElementType::Float); !r)
    return fail(r.error());
  // Copied before the session is moved from, since `ids` and `speed` point to descriptions
  // obtained from it.
  std::string ids_name = ids->name;
  ElementType speed_type = speed->type;
  return std::make_shared<SpeechEngine>(Private{}, std::move(session), std::move(voices),
                                        std::move(ids_name), speed_type);
}

void SpeechEngine::release() {
  // Exclusive, so the session cannot be destroyed while a synthesis call holds the shared lock
  // inside run().
  std::unique_lock lk(lock_);
  session_.reset();
}

// Runs without the lock: voices_ is not changed after construction, so the returned pointer lasts
// as long as the engine. Packs with no rows are refused because synth_locked uses the row count as
// its chunk size and indexes row n - 1.
Result<const StylePack*> SpeechEngine::find_pack(Voice voice) const {
  auto it = voices_.find(voice.key());
  if (it == voices_.end()) return fail(engine_error("voice not found: " + voice.key()));
  if (it->second.rows.empty()) {
    return fail(engine_error("voice " + voice.key() + " has no style rows"));
  }
  return &it->second;
}

Result<std::vector<float>> SpeechEngine::synth(std::string_view text, Voice voice) const {
  auto pack = find_pack(voice);
  if (!pack) return fail(pack.error());
  std::shared_lock lk(lock_);
  if (!session_) return fail(engine_error("model released"));
  auto phonemes = g2p::g2p(text);
  if (!phonemes) return fail(phonemes.error());
  return synth_locked(*phonemes, **pack, voice);
}

Result<std::vector<float>> SpeechEngine::synth_phonemes(std::string_view phonemes,
                                                        Voice voice) const {
  auto pack = find_pack(voice);
  if (!pack) return fail(pack.error());
  std::shared_lock lk(lock_);
  if (!session_) return fail(engine_error("model released"));
  return synth_locked(phonemes, **pack, voice);
}

// The caller must hold lock_, have checked session_ and pass a pack with rows. The tokens are cut
// into chunks no longer than the row count, and the waves are joined in order: with 510 rows, 1000
// tokens run as 510 and then 490. Padding frames the whole list, not each chunk. Empty phonemes
// still give two padding ids, so the model runs anyway.
Result<std::vector<float>> SpeechEngine::synth_locked(std::string_view phonemes,
                                                      const StylePack& pack, Voice voice) const {
  const std::vector<int64_t> tokens = tokenize(phonemes);
  const std::size_t rows = pack.rows.size();
  // The speed is kept in both types; speed_type_ decides below which one the model is fed.
  const std::array<int32_t, 1> speed_i{voice.model_speed()};
  const std::array<float, 1> speed_f{static_cast<float>(voice.model_speed())};
  const std::array<int64_t, 1> speed_shape{1};
  const std::array<const char* const, 2> outputs{kOutputNames[0], kOutputNames[1]};
  std::vector<float> style;
  std::vector<float> samples;

  for (std::size_t at = 0; at < tokens.size();) {
    const std::size_t n = std::min(tokens.size() - at, rows);
    // The row is picked by chunk length: 12 tokens use row 11. `n` is at least 1 and at most
    // `rows`, so the index stays in range. Only the row's first vector is used.
    const auto& row = pack.rows[n - 1];
    if (row.empty()) {
      style.assign(kStyleLength, 0.0f);
    } else {
      style.assign(row.front().begin(), row.front().end());
    }
    const std::array<int64_t, 2> ids_shape{1, static_cast<int64_t>(n)};
    const std::array<int64_t, 2> style_shape{1, static_cast<int64_t>(style.size())};
    auto ids_t = ort::Tensor::borrow(std::span(tokens).subspan(at, n), ids_shape);
    if (!ids_t) return fail(ids_t.error());
    auto style_t = ort::Tensor::borrow(std::span<const float>(style), style_shape);
    if (!style_t) return fail(style_t.error());
    auto speed_t = speed_type_ == ort::ElementType::Float
                       ? ort::Tensor::borrow(std::span<const float>(speed_f), speed_shape)
                       : ort::Tensor::borrow(std::span<const int32_t>(speed_i), speed_shape);
    if (!speed_t) return fail(speed_t.error());
    const std::array<ort::NamedTensor, 3> inputs{{
        {ids_name_.c_str(), &*ids_t},
        {"style", &*style_t},
        {"speed", &*speed_t},
    }};
    // Counted before the run, so failed runs are included. Relaxed order is enough for a plain
    // counter that guards no other data.
    runs_.fetch_add(1, std::memory_order_relaxed);
    auto out = session_->run(inputs, outputs);
    // A failing chunk ends the call with its error, and the samples of earlier chunks are dropped.
    if (!out) return fail(out.error());
    auto wave = (*out)[0].floats();
    if (!wave) return fail(engine_error("waveform: " + wave.error().text()));
    samples.insert(samples.end(), wave->begin(), wave->end());
    at += n;
  }
  return samples;
}

}  // namespace quire::tts
