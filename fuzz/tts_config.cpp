// tts_config.json: any text reads as the settings (an object with the four keys or an
// array of the four values) or an error; settings written back read back the same.
#include "cache/json_file.h"
#include "fuzz.h"
#include "tts/config.h"

using namespace quire;

namespace {
std::optional<tts::TTSConfig> read(std::string_view text) {
  auto value = cache::parse_json(text);
  if (!value) return std::nullopt;
  auto config = cache::decode_json<tts::TTSConfig>(*value, "");
  if (!config) return std::nullopt;
  return *config;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto config = read(fuzz::as_text(data, size));
  if (!config) return 0;
  cache::Json j = *config;
  const std::string written = cache::dump_json(j);
  const auto back = read(written);
  if (!back) fuzz::violated("written settings do not read back", written);
  fuzz::check(*back == *config, "the settings change when written and read back", written);
  return 0;
}
