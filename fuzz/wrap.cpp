// The wrapper: first byte the width, the rest the text (made valid UTF-8 as decoded text
// always is). No line is wider than the width (trailing spaces aside), except a line whose
// one visible character is wider than the width; no text is lost but spaces and line
// breaks; the line count function agrees with the lines. The greedy wrap keeps the same
// bounds.
#include <algorithm>
#include <string>

#include "fuzz.h"
#include "text/utf8.h"
#include "text/width.h"
#include "text/wrap.h"

using namespace quire;

namespace {
// The text without the characters a wrap may drop or turn into line ends.
std::string kept(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t from = pos;
    const char32_t c = text::decode_utf8_step(s, pos);
    if (c == ' ' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0x2028 ||
        c == 0x2029) {
      continue;
    }
    out.append(s.substr(from, pos - from));
  }
  return out;
}

void check_lines(const std::vector<std::string>& lines, std::string_view text, int width,
                 const char* which) {
  const int w = width < 1 ? 1 : width;
  std::string joined;
  for (const auto& line : lines) {
    std::string_view shown = line;
    while (!shown.empty() && shown.back() == ' ') shown.remove_suffix(1);
    if (text::display_width(shown) > w) {
      // Allowed only for one character wider than the width, with zero-width ones around it.
      int visible = 0, widest = 0;
      for (std::size_t pos = 0; pos < shown.size();) {
        const int cw = text::char_width(text::decode_utf8_step(shown, pos));
        visible += cw > 0;
        widest = std::max(widest, cw);
      }
      fuzz::check(visible == 1 && widest > w, "a line is wider than the width", which, line);
    }
    joined += line;
  }
  fuzz::check(kept(joined) == kept(text), "the wrapped lines lost or changed text", which, joined);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int width = data[0] % 130;  // 0 is read as 1
  const std::string text = text::to_valid_utf8(fuzz::as_text(data + 1, size - 1));
  const auto lines = text::wrap_lines(text, width);
  check_lines(lines, text, width, "optimal");
  fuzz::check(text::wrapped_line_count(text, width) == lines.size(),
              "wrapped_line_count disagrees with wrap_lines", text);
  check_lines(text::wrap_lines_greedy(text, width), text, width, "greedy");
  return 0;
}
