#pragma once
// Finding a novel file's encoding and its chapter headings.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app_error.h"
#include "text/encoding.h"

namespace re2 {
class RE2;
}

namespace quire::novel {

// A chapter of a local novel: its heading and the byte offset of the heading's line.
struct LocalChapter {
  std::string title;
  std::uint64_t start = 0;
  friend bool operator==(const LocalChapter&, const LocalChapter&) = default;
};

// The heading pattern 第.+章, unanchored, on one decoded line.
class HeadingPattern {
 public:
  HeadingPattern();
  ~HeadingPattern();
  // The title (the line without surrounding white space) when the line is a heading.
  std::optional<std::string> match(std::string_view decoded_line) const;

 private:
  std::unique_ptr<re2::RE2> re_;
};

struct Detection {
  text::Encoding encoding;
  std::vector<LocalChapter> chapters;
};

// Detects the encoding and the chapters of a file in one streaming pass.
//
// Encoding: a byte-order mark decides (the whole rest must then decode cleanly);
// otherwise UTF-8 if the whole file is clean UTF-8, else GBK if it is clean GBK, else
// "Unsupported encoding". Both are checked while streaming, so the file is never held
// in memory, and the answer is the one a whole-file decode would give.
//
// Chapters: every line (up to and including a byte 0A) is decoded on its own (a mark at
// its start names its encoding, otherwise the file's encoding, malformed bytes replaced)
// and is a heading when it matches 第.+章. A UTF-16 file is cut into lines at the code
// unit U+000A instead, so its headings are found where its lines really are.
Result<Detection> detect_novel(const std::filesystem::path& file);

}  // namespace quire::novel
