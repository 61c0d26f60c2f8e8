#pragma once
// A stored record's JSON fields declared once, for reading and for writing: a tuple of
// (key, member) pairs made with `field`, which `write_fields`, `read_fields` and
// `field_keys` walk in declaration order.
#include <string_view>
#include <tuple>
#include <vector>

#include "cache/json_file.h"

namespace quire::cache {

template <class R, class M>
struct Field {
  const char* key;
  M R::* member;
};

template <class R, class M>
constexpr Field<R, M> field(const char* key, M R::* member) {
  return {key, member};
}

// `j` becomes an object holding every field of `r`.
template <class R, class... F>
void write_fields(Json& j, const R& r, const std::tuple<F...>& fields) {
  j = Json::object();
  std::apply([&](const auto&... f) { ((j[f.key] = r.*(f.member)), ...); }, fields);
}

// Reads every field of `r` from the object `j` with `get(j, key, member)`, which throws
// the record's error for a missing or mistyped value.
template <class R, class Get, class... F>
void read_fields(const Json& j, R& r, const std::tuple<F...>& fields, Get&& get) {
  std::apply([&](const auto&... f) { (get(j, f.key, r.*(f.member)), ...); }, fields);
}

// The keys, in declaration order.
template <class... F>
std::vector<std::string_view> field_keys(const std::tuple<F...>& fields) {
  return std::apply([](const auto&... f) { return std::vector<std::string_view>{f.key...}; },
                    fields);
}

}  // namespace quire::cache
