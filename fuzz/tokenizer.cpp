// The tokenizer: any phoneme text gives the padding id, one symbol id (never the padding
// id) per known character and none for others, then the padding id.
#include "tts/tokenizer.h"
#include "fuzz.h"
#include "text/utf8.h"

using namespace quire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  const auto ids = tts::tokenize(text);
  fuzz::check(ids.size() >= 2 && ids.front() == tts::kPadId && ids.back() == tts::kPadId,
              "a token list not framed by the padding id");
  std::size_t known = 0;
  std::size_t pos = 0;
  const std::string valid = text::to_valid_utf8(text);
  while (pos < valid.size()) {
    const char32_t c = text::decode_utf8_step(valid, pos);
    if (auto id = tts::symbol_id(c)) {
      fuzz::check(*id != tts::kPadId && *id > 0, "a symbol with the padding id");
      ++known;
    }
  }
  if (valid == text) fuzz::check(ids.size() == known + 2, "ids do not match the known characters");
  for (std::size_t i = 1; i + 1 < ids.size(); ++i) {
    fuzz::check(ids[i] > 0, "the padding id inside the list");
  }
  return 0;
}
