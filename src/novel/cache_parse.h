#pragma once
// A quick reader for the JSON text of a local novel's cache record.
#include <string_view>

namespace quire::novel {

struct LocalNovelCache;

// Parses `text` as a LocalNovelCache when it is plain, strict JSON of that record (any
// key order, unknown keys skipped, the five required keys present, the optional ones of
// their type). False means "not read here": the caller then runs the general parser,
// which has the last word.
bool parse_cache_quickly(std::string_view text, LocalNovelCache& out);

}  // namespace quire::novel
