// The streaming decoders: the input split at a point the fuzzer picks (and again fed byte
// by byte) gives the same text and the same malformed flag as one whole piece, and the
// text is valid UTF-8. First byte: the encoding; next two: the split point.
#include "fuzz.h"
#include "text/encoding.h"
#include "text/utf8.h"

using namespace quire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const auto enc = static_cast<text::Encoding>(data[0] % 4);
  const size_t cut = static_cast<size_t>(data[1] | (data[2] << 8));
  const auto bytes = fuzz::as_text(data + 3, size - 3);
  const size_t at = bytes.empty() ? 0 : cut % (bytes.size() + 1);

  text::Decoder whole(enc);
  std::string a;
  whole.decode(bytes, &a, true);

  text::Decoder split(enc);
  std::string b;
  split.decode(bytes.substr(0, at), &b, false);
  split.decode(bytes.substr(at), &b, true);
  fuzz::check(a == b, "a split input decodes to another text", a, b);
  fuzz::check(whole.malformed() == split.malformed(), "a split changes the malformed flag");

  text::Decoder bytewise(enc);
  std::string c;
  for (char ch : bytes) bytewise.decode(std::string_view(&ch, 1), &c, false);
  bytewise.decode({}, &c, true);
  fuzz::check(a == c, "byte-by-byte input decodes to another text", a, c);
  fuzz::check(whole.malformed() == bytewise.malformed(), "byte-by-byte changes the flag");

  text::Decoder check_only(enc);
  check_only.decode(bytes, nullptr, true);
  fuzz::check(check_only.malformed() == whole.malformed(), "validation and decoding disagree");
  fuzz::check(text::to_valid_utf8(a) == a, "decoded text is not UTF-8", a);

  const auto all = text::decode(bytes, enc);
  fuzz::check(text::to_valid_utf8(all.text) == all.text, "decode() gives text that is not UTF-8");
  return 0;
}
