// Chinese text to phonemes: any text (with numbers, Latin words and punctuation inside)
// converts without failing, to valid UTF-8.
#include "tts/g2p/g2p.h"
#include "fuzz.h"
#include "text/utf8.h"

using namespace quire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = text::to_valid_utf8(fuzz::as_text(data, size));
  auto out = tts::g2p::g2p(text);
  if (!out) fuzz::violated("g2p failed", out.error().text(), text);
  fuzz::check(text::to_valid_utf8(*out) == *out, "g2p output is not UTF-8", *out);
  return 0;
}
