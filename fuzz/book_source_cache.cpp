// book_sources.json: the stored list reads as sources or an error, and a list written
// back reads back the same.
#include "book_source/book_source.h"
#include "fuzz.h"

using namespace quire::book_source;
namespace fuzz = quire::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto sources = parse_stored_book_sources(fuzz::as_text(data, size));
  if (!sources) return 0;
  const std::string text = stored_book_sources_to_json(*sources).dump(2);
  auto back = parse_stored_book_sources(text);
  if (!back) fuzz::violated("a written list does not read back", back.error().text(), text);
  fuzz::check(*back == *sources, "the list changes when written and read back", text);
  return 0;
}
