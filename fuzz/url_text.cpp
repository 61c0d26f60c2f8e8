// Addresses as sources write them: any text splits into an address and options, page lists
// pick an item, lenient JSON reads or refuses, and resolution against a base gives an address
// that resolves to itself again.
#include "book_source/url.h"
#include "fuzz.h"

using namespace quire::book_source;
namespace fuzz = quire::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  (void)split_url_text(text);
  (void)parse_lenient_json(text);
  (void)choose_page_list(text, 3);
  (void)encode_query(text, "gbk", true);
  const std::string resolved = resolve_url("https://www.example.com/book/1/?q=1", text);
  fuzz::check(resolve_url("https://www.example.com/book/1/?q=1", resolved) == resolved,
              "a resolved address changes when resolved again", resolved);
  return 0;
}
