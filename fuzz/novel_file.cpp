// A novel file's bytes: detection answers the encoding a whole-file decode gives (a mark
// names it and the rest must be clean; else clean UTF-8; else clean GBK; else clean
// UTF-16 or an error), and its chapters start at increasing offsets inside the file,
// each titled by a heading of the pattern detection chose; streaming finds the same
// chapters as trying every line on its own, for every pattern.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz.h"
#include "novel/detect.h"
#include "novel/novel_file.h"
#include "text/encoding.h"

namespace fs = std::filesystem;
using namespace quire;

namespace {
bool clean(text::Encoding e, std::string_view bytes) {
  text::Decoder d(e);
  d.decode(bytes, nullptr, true);
  return !d.malformed();
}

std::optional<text::Encoding> expected_encoding(std::string_view bytes) {
  if (auto bom = text::sniff_bom(bytes)) {
    if (clean(bom->first, bytes.substr(bom->second))) return bom->first;
    return std::nullopt;
  }
  if (clean(text::Encoding::Utf8, bytes)) return text::Encoding::Utf8;
  if (clean(text::Encoding::Gbk, bytes)) return text::Encoding::Gbk;
  return std::nullopt;  // or UTF-16 without a mark, which has its own evidence rule
}

// The chapters of `rule` found the plain way: every line decoded and tried.
std::vector<novel::LocalChapter> every_line(std::string_view bytes, text::Encoding e,
                                            const novel::HeadingRule& rule) {
  const bool utf16 = e == text::Encoding::Utf16Le || e == text::Encoding::Utf16Be;
  const bool be = e == text::Encoding::Utf16Be;
  std::vector<novel::LocalChapter> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.size();
    if (!utf16) {
      std::size_t nl = bytes.find('\n', start);
      if (nl != std::string_view::npos) end = nl + 1;
    } else {
      for (std::size_t k = start; k + 1 < bytes.size(); k += 2) {
        if (be ? (bytes[k] == 0 && bytes[k + 1] == '\n')
               : (bytes[k] == '\n' && bytes[k + 1] == 0)) {
          end = k + 2;
          break;
        }
      }
    }
    auto line = bytes.substr(start, end - start);
    if (auto title = rule.match(text::decode(line, e).text)) out.push_back({*title, start});
    start = end;
  }
  return out;
}

fs::path temp_file() {
  char tmpl[] = "/tmp/quire-fuzz-novel.XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) std::abort();
  return fs::path(dir) / "novel.txt";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path file = temp_file();
  const auto bytes = fuzz::as_text(data, size);
  {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto found = novel::detect_novel(file);
  const auto want = expected_encoding(bytes);
  if (!want) {
    if (!found) return 0;
    const auto e = found->encoding;
    fuzz::check(e == text::Encoding::Utf16Le || e == text::Encoding::Utf16Be,
                "an undecodable file was given an encoding");
    fuzz::check(size % 2 == 0 && clean(e, bytes),
                "a file without a mark read as UTF-16 does not decode as UTF-16");
  } else {
    if (!found) fuzz::violated("a decodable file was not detected", found.error().text());
    fuzz::check(found->encoding == *want, "detection and a whole-file decode disagree",
                text::encoding_name(found->encoding), text::encoding_name(*want));
  }
  const auto& heading = found->rule;
  fuzz::check(found->chapters == every_line(bytes, found->encoding, heading),
              "streamed chapters differ from trying every line", heading.name());
  // The other patterns, streamed in the found encoding, against every line too.
  static const auto rules = [] {
    std::vector<novel::HeadingRule> r;
    for (auto kind : novel::HeadingRule::menu())
      if (kind != novel::HeadingKind::Custom) r.push_back(novel::HeadingRule::listed(kind));
    r.push_back(*novel::HeadingRule::custom("^【.+】"));
    return r;
  }();
  auto opened = novel::open_novel_file(file);
  if (!opened) fuzz::violated("the file does not open", opened.error().text());
  for (const auto& rule : rules) {
    auto chapters = novel::scan_headings(opened->fd(), found->encoding, rule);
    if (!chapters) fuzz::violated("scanning failed", chapters.error().text());
    fuzz::check(*chapters == every_line(bytes, found->encoding, rule),
                "streamed chapters differ from trying every line", rule.name());
  }
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < found->chapters.size(); ++i) {
    const auto& c = found->chapters[i];
    fuzz::check(c.start < size, "a chapter starts past the end of the file");
    fuzz::check(i == 0 || c.start > last, "chapter offsets do not increase");
    fuzz::check(heading.match(c.title).has_value(), "a chapter title is not a heading", c.title);
    last = c.start;
  }
  return 0;
}
