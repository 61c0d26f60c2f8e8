// The voices file: any bytes decode to a table or an error. In the compact layout every
// float read comes from four bytes of the file, so a length field never makes up data;
// an archive member inflates no further than its announced size (the fuzzer's memory
// limit catches one that would not stop).
#include <span>

#include "fuzz.h"
#include "tts/voices.h"

using namespace quire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto table = tts::decode_voices(std::as_bytes(std::span(data, size)));
  if (!table) {
    fuzz::check(!table.error().text().empty(), "a voices error without a message");
    return 0;
  }
  const bool archive = size >= 4 && data[0] == 'P' && data[1] == 'K';
  if (archive) return 0;
  std::size_t floats = 0;
  for (const auto& [key, pack] : *table) {
    for (const auto& row : pack.rows) {
      for (const auto& vec : row) floats += vec.size();
    }
  }
  fuzz::check(floats * 4 <= size, "more floats decoded than the file holds");
  return 0;
}
