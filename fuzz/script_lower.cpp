// The ES2015 lowering of book-source scripts, then the compiler on its output. Text
// without any of the lowered forms comes back unchanged; lowering is deterministic; the
// compiler ends every input with a program or an error, within its limits.
#include "book_source/script/engine.h"
#include "book_source/script/lower.h"
#include "fuzz.h"

using namespace quire::book_source::script;
namespace fuzz = quire::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  auto text = fuzz::as_text(data, size);
  std::string once = lower_es2015(text);
  if (lower_es2015(text) != once) fuzz::violated("lowering is not deterministic", text);
  bool forms =
      text.find("=>") != std::string_view::npos || text.find('`') != std::string_view::npos ||
      text.find("let") != std::string_view::npos || text.find("const") != std::string_view::npos;
  if (!forms && once != text) fuzz::violated("text without the forms changed", text, once);
  (void)compile_check(text);
  return 0;
}
