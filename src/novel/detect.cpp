#include "novel/detect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <re2/re2.h>

#include "cache/data_dir.h"
#include "text/utf8.h"

namespace quire::novel {
namespace {

using text::Encoding;

constexpr std::size_t kChunk = 1 << 20;

AppError errno_error(int err) {
  return AppError::io(cache::io_error_text({err, std::system_category()}));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Both characters of the pattern, as bytes of one encoding: a line can only match when
// the first occurs with the second after it (each has exactly one encoding).
struct Needles {
  std::string_view di, zhang;
};
constexpr Needles kUtf8Needles{"\xE7\xAC\xAC", "\xE7\xAB\xA0"};
constexpr Needles kGbkNeedles{"\xB5\xDA", "\xD5\xC2"};

bool may_match(std::string_view line, const Needles& n) {
  std::size_t a = line.find(n.di);
  if (a == std::string_view::npos) return false;
  return line.find(n.zhang, a + n.di.size()) != std::string_view::npos;
}

bool starts_with_bom(std::string_view line) {
  return text::sniff_bom(line).has_value();
}

// One hypothesis about the file's encoding, checked while the file streams by.
struct Hypothesis {
  Encoding encoding;
  const Needles* needles;  // null: decode every line
  text::Decoder decoder;
  std::vector<LocalChapter> chapters;
  bool alive = true;

  Hypothesis(Encoding e, const Needles* n) : encoding(e), needles(n), decoder(e) {}

  void feed(std::string_view bytes, bool last) {
    if (!alive) return;
    decoder.decode(bytes, nullptr, last);
    if (decoder.malformed()) {
      alive = false;
      chapters.clear();
    }
  }

  void line(std::string_view bytes, std::uint64_t offset, const HeadingPattern& pattern) {
    if (!alive) return;
    if (needles && !starts_with_bom(bytes) && !may_match(bytes, *needles)) return;
    auto decoded = text::decode(bytes, encoding);
    if (auto title = pattern.match(decoded.text)) chapters.push_back({std::move(*title), offset});
  }
};

}  // namespace

HeadingPattern::HeadingPattern() : re_(std::make_unique<re2::RE2>("第.+章")) {}
HeadingPattern::~HeadingPattern() = default;

std::optional<std::string> HeadingPattern::match(std::string_view line) const {
  if (!re2::RE2::PartialMatch(line, *re_)) return std::nullopt;
  return std::string(text::trim_white_space(line));
}

Result<Detection> detect_novel(const std::filesystem::path& file) {
  Fd f;
  f.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return fail(errno_error(errno));

  std::vector<char> buf(kChunk);
  std::size_t have = 0;          // bytes in buf
  std::uint64_t buf_offset = 0;  // file offset of buf[0]
  bool eof = false;
  auto fill = [&]() -> Result<std::size_t> {
    if (have == buf.size()) buf.resize(buf.size() * 2);  // a line longer than the buffer
    while (true) {
      ssize_t r = ::read(f.fd, buf.data() + have, buf.size() - have);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(errno_error(errno));
      if (r == 0) eof = true;
      have += static_cast<std::size_t>(r);
      return static_cast<std::size_t>(r);
    }
  };

  auto first = fill();
  if (!first) return fail(first.error());
  while (!eof && have < 3) {
    auto more = fill();
    if (!more) return fail(more.error());
  }

  const HeadingPattern pattern;
  std::vector<Hypothesis> hyps;
  bool utf16 = false, big_endian = false;
  std::size_t skip = 0;  // the mark, which the validating decoder does not see
  if (auto bom = text::sniff_bom(std::string_view(buf.data(), have))) {
    skip = bom->second;
    utf16 = bom->first != Encoding::Utf8;
    big_endian = bom->first == Encoding::Utf16Be;
    hyps.emplace_back(bom->first, bom->first == Encoding::Utf8 ? &kUtf8Needles : nullptr);
  } else {
    hyps.emplace_back(Encoding::Utf8, &kUtf8Needles);
    hyps.emplace_back(Encoding::Gbk, &kGbkNeedles);
  }
  auto any_alive = [&] {
    for (auto& h : hyps)
      if (h.alive) return true;
    return false;
  };
  for (auto& h : hyps) h.feed(std::string_view(buf.data() + skip, have - skip), eof);

  // The end of the line starting at `pos`, just past its terminator, or npos.
  auto line_end = [&](std::size_t pos) -> std::size_t {
    const char* base = buf.data();
    if (!utf16) {
      const void* nl = std::memchr(base + pos, '\n', have - pos);
      return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1
                : std::string_view::npos;
    }
    // Code unit 000A: bytes 0A 00 (little endian) or 00 0A (big endian) at an even offset.
    for (std::size_t k = pos; k + 1 < have; k += 2) {
      if (big_endian ? (base[k] == 0 && base[k + 1] == '\n')
                     : (base[k] == '\n' && base[k + 1] == 0))
        return k + 2;
    }
    return std::string_view::npos;
  };

  std::size_t pos = 0;  // start of the current line in buf
  while (true) {
    if (!any_alive()) return fail(AppError::message("Unsupported encoding"));
    while (true) {
      std::size_t end = line_end(pos);
      if (end == std::string_view::npos) break;
      std::string_view line(buf.data() + pos, end - pos);
      for (auto& h : hyps) h.line(line, buf_offset + pos, pattern);
      pos = end;
    }
    if (eof) {
      if (pos < have) {
        std::string_view line(buf.data() + pos, have - pos);
        for (auto& h : hyps) h.line(line, buf_offset + pos, pattern);
      }
      break;
    }
    // Keep the unfinished line and read on.
    std::memmove(buf.data(), buf.data() + pos, have - pos);
    have -= pos;
    buf_offset += pos;
    pos = 0;
    std::size_t before = have;
    auto r = fill();
    if (!r) return fail(r.error());
    for (auto& h : hyps) h.feed(std::string_view(buf.data() + before, have - before), eof);
  }

  for (auto& h : hyps) {
    if (h.alive) return Detection{h.encoding, std::move(h.chapters)};
  }
  return fail(AppError::message("Unsupported encoding"));
}

}  // namespace quire::novel
