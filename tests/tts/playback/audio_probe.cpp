// Opens the default audio output, plays a short tone, and says what happened:
// "opened <device> <channels> <rate>" (exit 0) or "error: <text>" (exit 3).
#include <cmath>
#include <cstdio>

#include "tts/audio/output.h"

int main() {
  using namespace quire::tts::audio;
  auto out = AudioOutput::open_default();
  if (!out) {
    std::printf("error: %s\n", out.error().text().c_str());
    return 3;
  }
  Format f = (*out)->format();
  std::printf("opened %s %u %u\n", (*out)->device_name().c_str(), unsigned(f.channels),
              unsigned(f.sample_rate));
  Sink sink = (*out)->new_sink();
  std::vector<float> tone(2400);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * std::sin(i * 0.1f);
  sink.append(std::make_shared<BufferSource>(Format{1, 24000}, std::move(tone)));
  sink.wait_until_end(std::chrono::seconds(5));
  return 0;
}
