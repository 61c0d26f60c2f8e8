// Cutting a chapter into speech segments: every segment is its byte range of the chapter
// without white space around it, never empty; ranges are in order and do not overlap;
// what lies between them is white space only, so no text is lost.
#include "fuzz.h"
#include "text/utf8.h"
#include "tts/chapter.h"

using namespace quire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = text::to_valid_utf8(fuzz::as_text(data, size));
  const std::string_view t = text;
  const auto segments = tts::split_text(t);
  std::size_t covered = 0;
  for (const auto& s : segments) {
    fuzz::check(!s.text.empty(), "an empty segment");
    fuzz::check(s.start >= covered && s.start <= s.end && s.end <= t.size(),
                "segment ranges out of order or outside the text");
    fuzz::check(text::trim_white_space(t.substr(covered, s.start - covered)).empty(),
                "text between segments is lost", t.substr(covered, s.start - covered));
    fuzz::check(text::trim_white_space(t.substr(s.start, s.end - s.start)) == s.text,
                "a segment is not its trimmed range", s.text, t.substr(s.start, s.end - s.start));
    fuzz::check(s.text.find('\n') == std::string::npos, "a segment spans lines", s.text);
    covered = s.end;
  }
  fuzz::check(text::trim_white_space(t.substr(covered)).empty(),
              "text after the last segment is lost", t.substr(covered));
  return 0;
}
