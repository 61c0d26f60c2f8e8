// JSONPath: "path \0 json". Parsing gives a path or an error message; the matches of a
// path are values inside the document (checked by walking the tree).
#include <unordered_set>

#include "book_source/analyzer/jsonpath.h"
#include "fuzz.h"

using namespace quire::book_source;
namespace fuzz = quire::fuzz;
using Json = jsonpath::Json;

namespace {
// The document mixes repeated values, keys holding a dot or a space, nested arrays and empty
// containers, so that quoted names, filters and deep descent have something to hit.
constexpr std::string_view kDoc = R"({"store": {"book": [
{"category": "参考", "author": "甲", "title": "一", "price": 8.95},
{"category": "小说", "author": "乙", "title": "二", "price": 12.99, "isbn": "0-1"},
{"category": "小说", "author": "丙", "title": "三", "price": 22, "tags": [1, [2, 3]]}],
"bicycle": {"color": "红", "price": 19.95}}, "list": [0, -1, 2.5, true, null, "s", {}, []],
"a.b": {"c d": 1}, "": 0})";

// Stores addresses, not values: two books share the category "小说", and only the address tells one
// from the other. The set is valid only while the tree stays unmodified.
void collect(const Json& j, std::unordered_set<const Json*>& out) {
  out.insert(&j);
  if (j.is_structured()) {
    for (const auto& v : j) collect(v, out);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::as_text(data, size), '\0', 2);
  auto path = jsonpath::Path::parse(parts[0]);
  if (!path) {
    fuzz::check(!path.error().empty(), "a path error without a message", parts[0]);
    return 0;
  }
  Json doc = Json::parse(parts[1], nullptr, false);
  // With exceptions off, malformed text comes back as a discarded value, and the fixed document
  // then takes its place.
  if (doc.is_discarded() || parts[1].empty()) doc = Json::parse(kDoc);
  auto found = path->find(doc);
  if (!found) return 0;
  std::unordered_set<const Json*> inside;
  // Must walk the very `doc` that was searched, since a copy would have other addresses.
  collect(doc, inside);
  for (const Json* v : *found) {
    fuzz::check(inside.count(v) == 1, "a match outside the document", parts[0]);
  }
  return 0;
}
