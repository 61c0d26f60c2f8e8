// An imported book-source document (one source or an array): parsing gives sources or an
// error; every source converts to JSON and back unchanged.
#include "book_source/book_source.h"
#include "fuzz.h"

using namespace quire::book_source;
namespace fuzz = quire::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto sources = parse_book_source_document(fuzz::as_text(data, size));
  if (!sources) return 0;
  for (const auto& s : *sources) {
    const OrderedJson j = book_source_to_json(s);
    auto back = book_source_from_json(j);
    if (!back) fuzz::violated("a source's JSON does not read back", back.error().text(), j.dump());
    fuzz::check(*back == s, "a source changes through its JSON", j.dump());
  }
  return 0;
}
