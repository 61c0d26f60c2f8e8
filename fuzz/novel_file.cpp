// A novel file's bytes: detection answers the encoding a whole-file decode gives (a mark
// names it and the rest must be clean; else clean UTF-8; else clean GBK; else clean
// UTF-16 or an error), and its chapters start at increasing offsets inside the file,
// each titled by a heading of the pattern detection chose.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz.h"
#include "novel/detect.h"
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
    if (found) {
      const auto e = found->encoding;
      fuzz::check(e == text::Encoding::Utf16Le || e == text::Encoding::Utf16Be,
                  "an undecodable file was given an encoding");
      fuzz::check(size % 2 == 0 && clean(e, bytes),
                  "a file without a mark read as UTF-16 does not decode as UTF-16");
    }
    return 0;
  }
  if (!found) fuzz::violated("a decodable file was not detected", found.error().text());
  fuzz::check(found->encoding == *want, "detection and a whole-file decode disagree",
              text::encoding_name(found->encoding), text::encoding_name(*want));
  const auto& heading = found->rule;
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
