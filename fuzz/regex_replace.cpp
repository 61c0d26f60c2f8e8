// Regular expressions from book sources: "pattern \0 template \0 text". A pattern compiles
// or gives an error; replacing with a template that has no "$" and matches nothing leaves
// the text as it is, and the empty pattern with the empty template changes nothing.
#include "book_source/regex.h"
#include "fuzz.h"

using namespace quire::book_source;
namespace fuzz = quire::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::as_text(data, size), '\0', 3);
  (void)unicode_classes(parts[0]);
  auto re = compile_pattern(parts[0]);
  if (!re) {
    fuzz::check(!re.error().text().empty(), "a regex error without a message", parts[0]);
    return 0;
  }
  const std::string out = replace_all(**re, parts[2], parts[1]);
  if (!RE2::PartialMatch(parts[2], **re)) {
    fuzz::check(out == parts[2], "a pattern that matches nothing changed the text", parts[2], out);
  }
  // Replacing every match by "$0" gives the text back.
  const std::string same = replace_all(**re, parts[2], "$0");
  fuzz::check(same == parts[2], "replacing each match by itself changed the text", parts[2], same);
  return 0;
}
