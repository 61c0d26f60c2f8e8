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

// The heading patterns a reader can choose from, in the order the menu lists them.
enum class HeadingKind {
  Zhang,     // 第…章 anywhere in the line (the default)
  Hui,       // 第…回
  Jie,       // 第…节
  JuanBu,    // 第…卷 / 第…部
  Chapter,   // Chapter N
  Prologue,  // 序 / 楔子 / 引子 / 番外 / 尾声, and 第…章 at the start of the line
  Custom,    // a pattern the reader typed (RE2)
};

// A title is one line of at most this many characters (white space around it removed).
inline constexpr std::size_t kMaxTitleChars = 50;
// The listed patterns other than the default take only lines this short.
inline constexpr std::size_t kMaxListedHeadingChars = 40;

// A heading pattern, compiled. Copies share the compiled form.
//
// The default keeps its one rule: 第, one or more characters, 章, anywhere in a line of at
// most kMaxTitleChars characters. The other listed patterns must stand at the start of
// the line (after white space) in a line of at most kMaxListedHeadingChars characters;
// their numerals are Chinese (〇, ○, 零 and positional forms such as 一一九 included),
// Arabic (zero-padded or full-width too). A typed pattern matches anywhere in a line of
// at most kMaxTitleChars characters (anchor it with ^ to want the start).
class HeadingRule {
 public:
  HeadingRule();  // the default, 第…章
  // One of the listed patterns; Custom gives the default.
  static HeadingRule listed(HeadingKind kind);
  // A typed pattern; the error is RE2's message.
  static Result<HeadingRule> custom(std::string pattern);
  // The kinds of the menu, default first, Custom last.
  static const std::vector<HeadingKind>& menu();

  HeadingKind kind() const { return kind_; }
  bool is_default() const { return kind_ == HeadingKind::Zhang; }
  // The typed pattern of a Custom rule (empty for the others).
  const std::string& pattern() const { return pattern_; }
  // What the menu and the notice call it: "第…回", …; a typed pattern is its own text.
  std::string name() const;
  // The word a count of its chapters takes: "回" for 第…回, "章" for most.
  std::string_view unit() const;

  // The name stored in a cache record ("hui", …, "custom") and back. A Custom rule needs
  // its pattern; an unknown name or a pattern that no longer compiles gives nothing.
  std::string_view id() const;
  static std::optional<HeadingRule> from_id(std::string_view id, std::string_view pattern);

  // The title (the line without surrounding white space) when the decoded line is a
  // heading of this rule.
  std::optional<std::string> match(std::string_view decoded_line) const;

  friend bool operator==(const HeadingRule& a, const HeadingRule& b) {
    return a.kind_ == b.kind_ && a.pattern_ == b.pattern_;
  }

 private:
  HeadingRule(HeadingKind kind, std::string pattern, std::shared_ptr<const re2::RE2> re)
      : kind_(kind), pattern_(std::move(pattern)), re_(std::move(re)) {}
  HeadingKind kind_;
  std::string pattern_;
  std::shared_ptr<const re2::RE2> re_;
};

struct Detection {
  text::Encoding encoding;
  std::vector<LocalChapter> chapters;
  HeadingRule rule;        // the rule the chapters were found with
  bool fell_back = false;  // the default plainly failed and `rule` was used instead
  std::uint64_t size = 0;  // the bytes scanned
};

// Whether the default's chapters plainly fail a file of `size` bytes: fewer than 3 in a
// file over 100 KB, or one chapter (text before the first heading counting as part of
// chapter 0) holding more than half of the file.
bool default_plainly_failed(const std::vector<LocalChapter>& chapters, std::uint64_t size);

// Detects the encoding and the chapters of an open file (read from offset 0 with pread,
// so the descriptor's position does not matter), streaming it in chunks: memory stays
// bounded whatever the file's size (a line longer than a chunk is never a heading).
//
// Encoding: a byte-order mark decides (the whole rest must then decode cleanly);
// otherwise UTF-8 if the whole file is clean UTF-8, else GBK if it is clean GBK, else
// UTF-16 without a mark (see below), else an error that says what was tried. Both are
// checked while streaming, so the answer is the one a whole-file decode would give.
//
// UTF-16 without a mark: the file has an even length and decodes cleanly in that byte
// order, and that order has more evidence than the other: zero bytes at its positions of
// a code unit's high byte (odd offsets for LE, even for BE, as ASCII gives) plus the code
// units of line breaks and Chinese punctuation (，。、！？：；“”). The punctuation counts
// because Chinese text puts its zero bytes the other way (U+3000, 一, 开, 最 end in 00).
//
// Chapters: every line (up to and including a byte 0A) is decoded on its own (a mark at
// its start names its encoding, otherwise the file's encoding, malformed bytes replaced)
// and tried against `rule`. A UTF-16 file is cut into lines at the code unit U+000A.
// With `fall_back` and the default rule: when the default plainly failed, the listed
// pattern that finds the most headings, if at least 10, is used instead.
Result<Detection> detect_novel(int fd, const HeadingRule& rule = {}, bool fall_back = true);
// The same on a path (a regular file only; see open_novel_file).
Result<Detection> detect_novel(const std::filesystem::path& file);

// The headings of `rule` in an open file of a known encoding, in one streaming pass.
Result<std::vector<LocalChapter>> scan_headings(int fd, text::Encoding encoding,
                                                const HeadingRule& rule);

}  // namespace quire::novel
