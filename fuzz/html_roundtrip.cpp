// HTML parse and serialize, for a whole document and for a fragment: serialization reaches
// a fixed point. HTML itself has trees that do not survive a round trip (a <p> inside an
// element inside a <p>, an HTML element inside <svg>), but once a tree came from
// serialized text, its serialization parses back to the same tree.
#include "book_source/analyzer/html.h"
#include "fuzz.h"

using namespace quire::book_source;
namespace fuzz = quire::fuzz;

namespace {
template <class Parse, class Serialize>
void round_trip(std::string_view text, Parse parse, Serialize serialize, const char* what) {
  const std::string once = serialize(parse(text));
  const std::string twice = serialize(parse(once));
  const std::string thrice = serialize(parse(twice));
  fuzz::check(twice == thrice, what, twice, thrice);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  round_trip(
      text, [](std::string_view t) { return html::Document::parse(t); },
      [](const html::Document& d) { return html::outer_html(d.document()); },
      "a document's serialization is not a fixed point");
  round_trip(
      text, [](std::string_view t) { return html::Document::parse_fragment(t); },
      [](const html::Document& d) { return html::inner_html(d.root()); },
      "a fragment's serialization is not a fixed point");
  return 0;
}
