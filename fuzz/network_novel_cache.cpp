// A network novel's cache file: any text reads as a record or an error; a record written
// back reads back the same.
#include "cache/json_file.h"
#include "fuzz.h"
#include "novel/network_novel.h"

using namespace quire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = novel::network_cache_from_text(fuzz::as_text(data, size));
  if (!record) return 0;
  const std::string written = cache::dump_json(novel::network_cache_to_json(*record));
  auto back = novel::network_cache_from_text(written);
  if (!back) fuzz::violated("a written record does not read back", back.error().text(), written);
  fuzz::check(*back == *record, "a record changes when written and read back", written);
  return 0;
}
