#include "novel/detect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>

#include <re2/re2.h>

#include "cache/data_dir.h"
#include "novel/novel_file.h"
#include "text/utf8.h"

namespace quire::novel {
namespace {

using text::Encoding;

// Bytes read at a time; a line longer than this is passed over, never held.
constexpr std::size_t kChunk = 1 << 20;

AppError errno_error(int err) {
  return AppError::io(cache::io_error_text({err, std::system_category()}));
}

// The characters the patterns start with or look for, as bytes of UTF-8 and of GBK.
struct Chars {
  std::string_view di, zhang, xu, xie, yin, fan, wei;
};
constexpr Chars kUtf8Chars{"\xE7\xAC\xAC", "\xE7\xAB\xA0", "\xE5\xBA\x8F", "\xE6\xA5\x94",
                           "\xE5\xBC\x95", "\xE7\x95\xAA", "\xE5\xB0\xBE"};
constexpr Chars kGbkChars{"\xB5\xDA", "\xD5\xC2", "\xD0\xF2", "\xD0\xA8",
                          "\xD2\xFD", "\xB7\xAC", "\xCE\xB2"};

// The numerals of the listed patterns and the white space they allow around them.
#define QUIRE_NUMERAL "[0-9０-９〇○零一二三四五六七八九十百千万两廿卅壹贰叁肆伍陆柒捌玖拾佰仟]+"
#define QUIRE_SPACE "[\\s　]*"

struct Builtin {
  HeadingKind kind;
  std::string_view id, name, unit;
  const char* re;
};
constexpr std::array<Builtin, 6> kBuiltins{{
    {HeadingKind::Zhang, "zhang", "第…章", "章", "第.+章"},
    {HeadingKind::Hui, "hui", "第…回", "回", "^第" QUIRE_SPACE QUIRE_NUMERAL QUIRE_SPACE "回"},
    {HeadingKind::Jie, "jie", "第…节", "节", "^第" QUIRE_SPACE QUIRE_NUMERAL QUIRE_SPACE "节"},
    {HeadingKind::JuanBu, "juan_bu", "第…卷 / 第…部", "卷",
     "^第" QUIRE_SPACE QUIRE_NUMERAL QUIRE_SPACE "[卷部]"},
    {HeadingKind::Chapter, "chapter", "Chapter N", "章",
     "^(?:(?:Chapter|CHAPTER|chapter)" QUIRE_SPACE
     "[0-9０-９]+|(?:Chapter|CHAPTER)[\\s　]+[IVXLCDM]+\\b)"},
    {HeadingKind::Prologue, "prologue", "序/楔子/引子/番外/尾声 + 第…章", "章",
     "^(?:(?:序章|序言|序|楔子|引子|尾声)(?:$|[\\s　:：、.．·\\-—])|番外|第" QUIRE_SPACE
         QUIRE_NUMERAL QUIRE_SPACE "章)"},
}};
#undef QUIRE_NUMERAL
#undef QUIRE_SPACE

const Builtin& builtin(HeadingKind kind) {
  for (const auto& b : kBuiltins)
    if (b.kind == kind) return b;
  return kBuiltins[0];
}

re2::RE2::Options options() {
  re2::RE2::Options o;
  o.set_log_errors(false);  // never onto the terminal
  return o;
}

// The compiled built-in patterns, made once per process.
const std::shared_ptr<const re2::RE2>& compiled(HeadingKind kind) {
  static const auto table = [] {
    std::array<std::shared_ptr<const re2::RE2>, kBuiltins.size()> t;
    for (std::size_t i = 0; i < kBuiltins.size(); ++i)
      t[i] = std::make_shared<const re2::RE2>(kBuiltins[i].re, options());
    return t;
  }();
  for (std::size_t i = 0; i < kBuiltins.size(); ++i)
    if (kBuiltins[i].kind == kind) return table[i];
  return table[0];
}

// Code points of valid UTF-8, counted up to `limit + 1`.
std::size_t chars_up_to(std::string_view s, std::size_t limit) {
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++n > limit) break;
  }
  return n;
}

bool starts_with_bom(std::string_view line) {
  return text::sniff_bom(line).has_value();
}

// Whether the line's first character after white space may be one of `starts`. A
// character that may be some other white space (U+00A0, U+2000…, four-byte GB18030)
// answers yes, so that no heading is missed; the pattern decides.
bool may_start_with(std::string_view line, bool gbk,
                    std::initializer_list<std::string_view> starts) {
  std::size_t i = 0;
  const std::string_view wide_space = gbk ? "\xA1\xA1" : "\xE3\x80\x80";
  while (i < line.size()) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
      ++i;
    } else if (line.substr(i, wide_space.size()) == wide_space) {
      i += wide_space.size();
    } else {
      break;
    }
  }
  if (i == line.size()) return false;
  const auto b = static_cast<unsigned char>(line[i]);
  if (gbk) {
    if (b >= 0x81 && b <= 0x84 && i + 1 < line.size() &&
        static_cast<unsigned char>(line[i + 1]) >= 0x30 &&
        static_cast<unsigned char>(line[i + 1]) <= 0x39)
      return true;
  } else if (b == 0xC2 || b == 0xE1 || b == 0xE2) {
    return true;
  }
  const std::string_view rest = line.substr(i);
  for (auto s : starts)
    if (rest.starts_with(s)) return true;
  return false;
}

// Whether the line may hold at most `limit` characters once white space around it is
// removed: its bytes without ASCII and ideographic spaces at either end are at most four
// per character, or they end in a character that may be other white space.
bool may_be_short(std::string_view line, bool gbk, std::size_t limit) {
  const std::string_view wide_space = gbk ? "\xA1\xA1" : "\xE3\x80\x80";
  auto ascii_space = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  while (!line.empty()) {
    if (ascii_space(line.front())) {
      line.remove_prefix(1);
    } else if (line.starts_with(wide_space)) {
      line.remove_prefix(wide_space.size());
    } else {
      break;
    }
  }
  while (!line.empty()) {
    if (ascii_space(line.back())) {
      line.remove_suffix(1);
    } else if (line.ends_with(wide_space)) {
      line.remove_suffix(wide_space.size());
    } else {
      break;
    }
  }
  if (line.size() <= 4 * limit) return true;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(line[i]); };
  const std::size_t n = line.size();
  if (gbk) {
    // Other white space is a four-byte sequence: 81–84, 30–39, 81–FE, 30–39.
    auto four = [&](std::size_t i) {
      return byte(i) >= 0x81 && byte(i) <= 0x84 && byte(i + 1) >= 0x30 && byte(i + 1) <= 0x39;
    };
    return four(0) || four(n - 4);
  }
  // U+0085 and U+00A0 start with C2, the others with E1 or E2.
  const unsigned char first = byte(0);
  return first == 0xC2 || first == 0xE1 || first == 0xE2 || byte(n - 2) == 0xC2 ||
         byte(n - 3) == 0xE1 || byte(n - 3) == 0xE2;
}

// A cheap look at a line's bytes: false only when the rule cannot match it.
bool may_match(const HeadingRule& rule, Encoding encoding, std::string_view line) {
  if (encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be) return true;
  if (starts_with_bom(line)) return true;
  const bool gbk = encoding == Encoding::Gbk;
  const Chars& c = gbk ? kGbkChars : kUtf8Chars;
  switch (rule.kind()) {
    case HeadingKind::Zhang: {
      std::size_t a = line.find(c.di);
      return a != std::string_view::npos && line.find(c.zhang, a + c.di.size()) != line.npos;
    }
    case HeadingKind::Hui:
    case HeadingKind::Jie:
    case HeadingKind::JuanBu:
      return may_start_with(line, gbk, {c.di});
    case HeadingKind::Prologue:
      return may_start_with(line, gbk, {c.di, c.xu, c.xie, c.yin, c.fan, c.wei});
    case HeadingKind::Chapter:
      return may_start_with(line, gbk, {"C", "c"});
    case HeadingKind::Custom:
      return may_be_short(line, gbk, kMaxTitleChars);
  }
  return true;
}

struct Split {
  bool utf16 = false;
  bool big_endian = false;
};

// The end of the line starting at `pos` in buf[0, have), just past its terminator, or npos.
std::size_t line_end(const char* base, std::size_t pos, std::size_t have, Split split) {
  if (!split.utf16) {
    const void* nl = std::memchr(base + pos, '\n', have - pos);
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1
              : std::string_view::npos;
  }
  // Code unit 000A: bytes 0A 00 (little endian) or 00 0A (big endian) at an even offset.
  for (std::size_t k = pos; k + 1 < have; k += 2) {
    if (split.big_endian ? (base[k] == 0 && base[k + 1] == '\n')
                         : (base[k] == '\n' && base[k + 1] == 0))
      return k + 2;
  }
  return std::string_view::npos;
}

// Reads the file from offset 0 in chunks. `on_chunk(bytes, offset, last)` sees every byte
// read (and once more with `last` at the end); false stops the stream. `on_line(bytes,
// offset)` sees every line that fits in a chunk. The result is the number of bytes read,
// or nothing when stopped.
template <class OnChunk, class OnLine>
Result<std::optional<std::uint64_t>> stream(int fd, Split split, OnChunk&& on_chunk,
                                            OnLine&& on_line) {
  std::vector<char> buf(kChunk);
  std::size_t have = 0, pos = 0;  // bytes in buf; start of the current line in buf
  std::uint64_t base = 0;         // file offset of buf[0]
  bool skipping = false;          // inside a line longer than the buffer
  while (true) {
    ssize_t r;
    do {
      r = ::pread(fd, buf.data() + have, buf.size() - have, static_cast<off_t>(base + have));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(errno_error(errno));
    const bool eof = r == 0;
    const auto n = static_cast<std::size_t>(r);
    if (!on_chunk(std::string_view(buf.data() + have, n), base + have, eof))
      return std::optional<std::uint64_t>();
    have += n;
    for (std::size_t end; (end = line_end(buf.data(), pos, have, split)) != std::string_view::npos;
         pos = end) {
      if (!skipping) on_line(std::string_view(buf.data() + pos, end - pos), base + pos);
      skipping = false;
    }
    if (eof) {
      if (pos < have && !skipping)
        on_line(std::string_view(buf.data() + pos, have - pos), base + pos);
      return std::optional<std::uint64_t>(base + have);
    }
    if (pos == 0 && have == buf.size()) {
      // No line end in a whole buffer: not a heading; pass over the rest of that line.
      // (The buffer's size is even, so UTF-16 code units stay aligned.)
      skipping = true;
      base += have;
      have = 0;
      continue;
    }
    std::memmove(buf.data(), buf.data() + pos, have - pos);
    have -= pos;
    base += pos;
    pos = 0;
  }
}

struct RuleScan {
  const HeadingRule* rule;
  std::vector<LocalChapter> chapters;
};

// One hypothesis about the file's encoding, checked while the file streams by, with the
// headings of each rule under it.
struct Hypothesis {
  Encoding encoding;
  text::Decoder decoder;
  std::uint64_t skip = 0;  // the mark, which the validating decoder does not see
  bool validate = true;
  bool alive = true;
  std::vector<RuleScan> scans;

  Hypothesis(Encoding e, std::span<const HeadingRule> rules) : encoding(e), decoder(e) {
    for (const auto& r : rules) scans.push_back({&r, {}});
  }

  void feed(std::string_view bytes, std::uint64_t offset, bool last) {
    if (!alive || !validate) return;
    if (offset < skip) bytes.remove_prefix(std::min<std::uint64_t>(skip - offset, bytes.size()));
    decoder.decode(bytes, nullptr, last);
    if (decoder.malformed()) {
      alive = false;
      scans.clear();
    }
  }

  void line(std::string_view bytes, std::uint64_t offset) {
    if (!alive) return;
    std::optional<std::string> decoded;
    for (auto& s : scans) {
      if (!may_match(*s.rule, encoding, bytes)) continue;
      if (!decoded) decoded = text::decode(bytes, encoding).text;
      if (auto title = s.rule->match(*decoded)) s.chapters.push_back({std::move(*title), offset});
    }
  }
};

Split split_of(Encoding e) {
  return {e == Encoding::Utf16Le || e == Encoding::Utf16Be, e == Encoding::Utf16Be};
}

Result<std::vector<std::vector<LocalChapter>>> scan_rules(int fd, Encoding encoding,
                                                          std::span<const HeadingRule> rules) {
  Hypothesis h(encoding, rules);
  h.validate = false;
  auto done = stream(
      fd, split_of(encoding), [](std::string_view, std::uint64_t, bool) { return true; },
      [&](std::string_view line, std::uint64_t offset) { h.line(line, offset); });
  if (!done) return fail(done.error());
  std::vector<std::vector<LocalChapter>> out;
  for (auto& s : h.scans) out.push_back(std::move(s.chapters));
  return out;
}

Result<std::string> read_prefix(int fd, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(errno_error(errno));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

bool is_punctuation_unit(std::uint32_t u) {
  switch (u) {
    case 0x000A:  // line feed
    case 0x000D:  // carriage return
    case 0x3001:  // 、
    case 0x3002:  // 。
    case 0xFF01:  // ！
    case 0xFF0C:  // ，
    case 0xFF1A:  // ：
    case 0xFF1B:  // ；
    case 0xFF1F:  // ？
    case 0x201C:  // “
    case 0x201D:  // ”
      return true;
    default:
      return false;
  }
}

// A file without a mark that is neither UTF-8 nor GBK: UTF-16 in the byte order that
// decodes cleanly and has more evidence (see detect_novel), or nothing.
Result<std::optional<Encoding>> sniff_utf16(int fd) {
  text::Decoder le(Encoding::Utf16Le), be(Encoding::Utf16Be);
  std::uint64_t le_score = 0, be_score = 0;
  int pending = -1;  // the first byte of a code unit cut by a chunk's end
  auto unit = [&](unsigned char b0, unsigned char b1) {
    le_score += (b1 == 0) + is_punctuation_unit(b0 | b1 << 8);
    be_score += (b0 == 0) + is_punctuation_unit(static_cast<std::uint32_t>(b0) << 8 | b1);
  };
  auto done = stream(
      fd, Split{},
      [&](std::string_view bytes, std::uint64_t, bool last) {
        le.decode(bytes, nullptr, last);
        be.decode(bytes, nullptr, last);
        if (le.malformed() && be.malformed()) return false;
        std::size_t i = 0;
        if (pending >= 0 && !bytes.empty()) {
          unit(static_cast<unsigned char>(pending), static_cast<unsigned char>(bytes[0]));
          pending = -1;
          i = 1;
        }
        for (; i + 1 < bytes.size(); i += 2)
          unit(static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]));
        if (i < bytes.size()) pending = static_cast<unsigned char>(bytes[i]);
        return true;
      },
      [](std::string_view, std::uint64_t) {});
  if (!done) return fail(done.error());
  if (!*done || **done % 2 != 0) return std::optional<Encoding>();
  if (!le.malformed() && le_score > be_score) return std::optional<Encoding>(Encoding::Utf16Le);
  if (!be.malformed() && be_score > le_score) return std::optional<Encoding>(Encoding::Utf16Be);
  return std::optional<Encoding>();
}

AppError unknown_encoding(std::optional<Encoding> marked) {
  if (marked)
    return AppError::message("无法识别编码（已尝试 " + std::string(text::encoding_name(*marked)) +
                             "）");
  return AppError::message("无法识别编码（已尝试 UTF-8、GBK、UTF-16）");
}

// The listed patterns tried when the default plainly failed.
const std::vector<HeadingRule>& fallback_rules() {
  static const std::vector<HeadingRule> rules = [] {
    std::vector<HeadingRule> r;
    for (auto kind : HeadingRule::menu())
      if (kind != HeadingKind::Zhang && kind != HeadingKind::Custom)
        r.push_back(HeadingRule::listed(kind));
    return r;
  }();
  return rules;
}

constexpr std::size_t kFallbackMinHeadings = 10;

}  // namespace

HeadingRule::HeadingRule() : HeadingRule(listed(HeadingKind::Zhang)) {}

HeadingRule HeadingRule::listed(HeadingKind kind) {
  if (kind == HeadingKind::Custom) kind = HeadingKind::Zhang;
  return HeadingRule(kind, {}, compiled(kind));
}

Result<HeadingRule> HeadingRule::custom(std::string pattern) {
  auto re = std::make_shared<const re2::RE2>(pattern, options());
  if (!re->ok()) return fail(AppError::message(re->error()));
  return HeadingRule(HeadingKind::Custom, std::move(pattern), std::move(re));
}

const std::vector<HeadingKind>& HeadingRule::menu() {
  static const std::vector<HeadingKind> kinds = {
      HeadingKind::Zhang,   HeadingKind::Hui,      HeadingKind::Jie,    HeadingKind::JuanBu,
      HeadingKind::Chapter, HeadingKind::Prologue, HeadingKind::Custom,
  };
  return kinds;
}

std::string HeadingRule::name() const {
  if (kind_ == HeadingKind::Custom) return pattern_;
  return std::string(builtin(kind_).name);
}

std::string_view HeadingRule::unit() const {
  if (kind_ == HeadingKind::Custom) return "章";
  return builtin(kind_).unit;
}

std::string_view HeadingRule::id() const {
  if (kind_ == HeadingKind::Custom) return "custom";
  return builtin(kind_).id;
}

std::optional<HeadingRule> HeadingRule::from_id(std::string_view id, std::string_view pattern) {
  if (id == "custom") {
    auto rule = custom(std::string(pattern));
    if (!rule) return std::nullopt;
    return std::move(*rule);
  }
  for (const auto& b : kBuiltins)
    if (b.id == id) return listed(b.kind);
  return std::nullopt;
}

std::optional<std::string> HeadingRule::match(std::string_view line) const {
  const std::string_view title = text::trim_white_space(line);
  if (title.empty()) return std::nullopt;
  const bool anchored = kind_ != HeadingKind::Zhang && kind_ != HeadingKind::Custom;
  const std::size_t limit = anchored ? kMaxListedHeadingChars : kMaxTitleChars;
  if (chars_up_to(title, limit) > limit) return std::nullopt;
  if (!re2::RE2::PartialMatch(title, *re_)) return std::nullopt;
  return std::string(title);
}

bool default_plainly_failed(const std::vector<LocalChapter>& chapters, std::uint64_t size) {
  if (size == 0) return false;
  if (size > 100 * 1024 && chapters.size() < 3) return true;
  if (chapters.empty()) return true;  // one chapter: the whole file
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const std::uint64_t start = i == 0 ? 0 : chapters[i].start;
    const std::uint64_t end = i + 1 < chapters.size() ? chapters[i + 1].start : size;
    if (end > start && (end - start) * 2 > size) return true;
  }
  return false;
}

Result<std::vector<LocalChapter>> scan_headings(int fd, Encoding encoding,
                                                const HeadingRule& rule) {
  auto found = scan_rules(fd, encoding, std::span(&rule, 1));
  if (!found) return fail(found.error());
  return std::move(found->front());
}

Result<Detection> detect_novel(int fd, const HeadingRule& rule, bool fall_back) {
  auto head = read_prefix(fd, 3);
  if (!head) return fail(head.error());
  const auto bom = text::sniff_bom(*head);

  std::vector<Hypothesis> hyps;
  Split split;
  if (bom) {
    hyps.emplace_back(bom->first, std::span(&rule, 1));
    hyps.back().skip = bom->second;
    split = split_of(bom->first);
  } else {
    hyps.emplace_back(Encoding::Utf8, std::span(&rule, 1));
    hyps.emplace_back(Encoding::Gbk, std::span(&rule, 1));
  }
  auto done = stream(
      fd, split,
      [&](std::string_view bytes, std::uint64_t offset, bool last) {
        bool any = false;
        for (auto& h : hyps) {
          h.feed(bytes, offset, last);
          any |= h.alive;
        }
        return any;
      },
      [&](std::string_view line, std::uint64_t offset) {
        for (auto& h : hyps) h.line(line, offset);
      });
  if (!done) return fail(done.error());

  Detection out;
  out.rule = rule;
  Hypothesis* winner = nullptr;
  if (*done) {
    for (auto& h : hyps) {
      if (h.alive) {
        winner = &h;
        break;
      }
    }
  }
  if (winner) {
    out.encoding = winner->encoding;
    out.chapters = std::move(winner->scans.front().chapters);
    out.size = **done;
  } else {
    if (bom) return fail(unknown_encoding(bom->first));
    auto utf16 = sniff_utf16(fd);
    if (!utf16) return fail(utf16.error());
    if (!*utf16) return fail(unknown_encoding(std::nullopt));
    out.encoding = **utf16;
    auto chapters = scan_headings(fd, out.encoding, rule);
    if (!chapters) return fail(chapters.error());
    out.chapters = std::move(*chapters);
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(errno_error(errno));
    out.size = static_cast<std::uint64_t>(st.st_size);
  }

  if (fall_back && rule.is_default() && default_plainly_failed(out.chapters, out.size)) {
    const auto& rules = fallback_rules();
    auto found = scan_rules(fd, out.encoding, rules);
    if (!found) return fail(found.error());
    std::size_t best = rules.size();
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const std::size_t n = (*found)[i].size();
      if (n >= kFallbackMinHeadings && (best == rules.size() || n > (*found)[best].size()))
        best = i;
    }
    if (best < rules.size()) {
      out.rule = rules[best];
      out.chapters = std::move((*found)[best]);
      out.fell_back = true;
    }
  }
  return out;
}

Result<Detection> detect_novel(const std::filesystem::path& file) {
  auto opened = open_novel_file(file);
  if (!opened) return fail(opened.error());
  return detect_novel(opened->fd());
}

}  // namespace quire::novel
