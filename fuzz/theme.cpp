// theme.json text: parse_theme gives a theme or an error; a theme written back as JSON
// reads back as the same theme.
#include "theme/theme.h"
#include "fuzz.h"

using namespace quire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto theme = theme::parse_theme(fuzz::as_text(data, size));
  if (!theme) return 0;
  cache::Json j = *theme;
  const std::string text = cache::dump_json(j);
  auto again = theme::parse_theme(text);
  if (!again) fuzz::violated("a written theme does not read back", again.error().text(), text);
  fuzz::check(*again == *theme, "a theme changes when written and read back", text);
  return 0;
}
