// Response bodies: "content-type \0 body". Any Content-Type and any body decode to valid
// UTF-8; a body that is valid UTF-8 without a byte-order mark decodes to itself under
// UTF-8 or no charset.
#include "book_source/charset.h"
#include "fuzz.h"
#include "text/utf8.h"

using namespace quire::book_source;
namespace fuzz = quire::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::as_text(data, size), '\0', 2);
  const std::string charset = charset_of(parts[0]);
  const std::string body = decode_body(parts[1], charset);
  fuzz::check(quire::text::to_valid_utf8(body) == body, "a decoded body is not UTF-8", body);
  const std::string clean = sanitize_utf8(parts[1]);
  fuzz::check(quire::text::to_valid_utf8(clean) == clean, "sanitize_utf8 is not UTF-8", clean);
  const bool bom = parts[1].starts_with("\xEF\xBB\xBF") || parts[1].starts_with("\xFF\xFE") ||
                   parts[1].starts_with("\xFE\xFF");
  if (!bom && clean == parts[1]) {
    fuzz::check(decode_body(parts[1], "") == parts[1], "valid UTF-8 changed in decoding");
    fuzz::check(decode_body(parts[1], "utf-8") == parts[1], "valid UTF-8 changed in decoding");
  }
  return 0;
}
