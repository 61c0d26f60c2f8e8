#include "text/line_break.h"

#include <memory>
#include <stdexcept>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace quire::text {
namespace {

struct Iterator {
  UBreakIterator* brk = nullptr;
  UText* text = nullptr;
  Iterator() {
    UErrorCode err = U_ZERO_ERROR;
    brk = ubrk_open(UBRK_LINE, "zh", nullptr, 0, &err);
    if (U_FAILURE(err)) throw std::runtime_error(std::string("line break iterator: ") + u_errorName(err));
  }
  ~Iterator() {
    if (brk) ubrk_close(brk);
    if (text) utext_close(text);
  }
};

// Opening an iterator loads its rules, so each thread keeps one.
Iterator& iterator() {
  thread_local Iterator it;
  return it;
}

}  // namespace

void line_break_opportunities(std::string_view utf8, std::vector<BreakOpportunity>& out) {
  out.clear();
  if (utf8.empty()) return;
  Iterator& it = iterator();
  UErrorCode err = U_ZERO_ERROR;
  it.text = utext_openUTF8(it.text, utf8.data(), static_cast<int64_t>(utf8.size()), &err);
  if (U_FAILURE(err)) throw std::runtime_error(std::string("utext: ") + u_errorName(err));
  ubrk_setUText(it.brk, it.text, &err);
  if (U_FAILURE(err)) throw std::runtime_error(std::string("line breaks: ") + u_errorName(err));
  ubrk_first(it.brk);
  for (int32_t b = ubrk_next(it.brk); b != UBRK_DONE; b = ubrk_next(it.brk)) {
    int32_t status = ubrk_getRuleStatus(it.brk);
    out.push_back({static_cast<std::size_t>(b), status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT});
  }
}

std::vector<BreakOpportunity> line_break_opportunities(std::string_view utf8) {
  std::vector<BreakOpportunity> out;
  line_break_opportunities(utf8, out);
  return out;
}

}  // namespace quire::text
