// The terminal input decoder: bytes split at a point the fuzzer picks (and again fed
// byte by byte) give the same keys as one whole read, and once the wait runs out nothing
// is left unfinished. First two bytes: the split point.
#include <string>
#include <vector>

#include "fuzz.h"
#include "kit/term/input_decoder.h"

using namespace quire;
using kit::term::InputDecoder;
using kit::term::Key;

namespace {

std::string describe(const std::vector<Key>& keys) {
  std::string out;
  for (const Key& k : keys) {
    out += std::to_string(static_cast<int>(k.code)) + ":" + std::to_string(k.ch) + ":" +
           std::to_string(k.function) + ":" + std::to_string(k.mods.shift) +
           std::to_string(k.mods.ctrl) + std::to_string(k.mods.alt) + std::to_string(k.mods.meta) +
           " ";
  }
  return out;
}

std::vector<Key> decode(const std::vector<std::string_view>& reads) {
  auto decoder = InputDecoder::create("xterm");
  if (!decoder) fuzz::violated("the decoder does not start");
  std::vector<Key> keys;
  for (auto r : reads) decoder->feed(r, keys);
  decoder->time_out(keys);
  fuzz::check(decoder->timeout_ms() == -1, "something is left unfinished after the wait");
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t cut = static_cast<size_t>(data[0] | (data[1] << 8));
  const auto bytes = fuzz::as_text(data + 2, size - 2);
  const size_t at = cut % (bytes.size() + 1);

  const auto whole = decode({bytes});
  const auto split = decode({bytes.substr(0, at), bytes.substr(at)});
  fuzz::check(whole == split, "a split read gives other keys", describe(whole), describe(split));
  std::vector<std::string_view> single;
  for (size_t i = 0; i < bytes.size(); ++i) single.push_back(bytes.substr(i, 1));
  const auto bytewise = decode(single);
  fuzz::check(whole == bytewise, "byte-by-byte reads give other keys", describe(whole),
              describe(bytewise));
  return 0;
}
