// A local novel's cache record: the quick reader and the general JSON reader agree on
// every record the quick reader accepts, and a record written back reads back the same.
#include "cache/json_file.h"
#include "fuzz.h"
#include "novel/cache_parse.h"
#include "novel/local_novel.h"

using namespace quire;

namespace {
std::optional<novel::LocalNovelCache> general(std::string_view text) {
  try {
    auto value = cache::parse_json(text);
    if (!value) return std::nullopt;
    auto decoded = cache::decode_json<novel::LocalNovelCache>(*value, "");
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  novel::LocalNovelCache quick;
  const bool quick_ok = novel::parse_cache_quickly(text, quick);
  const auto full = general(text);
  if (quick_ok) {
    if (!full) fuzz::violated("the quick reader accepts what the JSON reader rejects", text);
    fuzz::check(quick == *full, "the quick reader and the JSON reader disagree", text);
  }
  if (full) {
    cache::Json j = *full;
    const std::string written = cache::dump_json(j);
    auto back = general(written);
    if (!back) fuzz::violated("a written record does not read back", written);
    fuzz::check(*back == *full, "a record changes when written and read back", written);
    novel::LocalNovelCache quick_back;
    if (novel::parse_cache_quickly(written, quick_back)) {
      fuzz::check(quick_back == *full, "the quick reader misreads a written record", written);
    }
  }
  return 0;
}
