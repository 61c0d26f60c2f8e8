#pragma once
// JSON reading helpers shared by the record readers: library messages without their
// "[json.exception.…] " tag, and "invalid type" messages naming what was found.
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "book_source/analyzer/source_error.h"

namespace quire::book_source {

inline std::string json_error_text(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (auto close = what.find("] "); close != std::string_view::npos)
      what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// How a value shows up in "invalid type" messages: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
template <class J>
std::string describe_json_value(const J& v) {
  switch (v.type()) {
    case J::value_t::null:
      return "null";
    case J::value_t::boolean:
      return fmt::format("boolean `{}`", v.template get<bool>() ? "true" : "false");
    case J::value_t::number_integer:
      return fmt::format("integer `{}`", v.template get<std::int64_t>());
    case J::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.template get<std::uint64_t>());
    case J::value_t::number_float:
      return fmt::format("floating point `{}`", v.template get<double>());
    case J::value_t::string:
      return fmt::format("string {}", v.dump());
    case J::value_t::array:
      return "sequence";
    case J::value_t::object:
      return "map";
    default:
      return "value";
  }
}

template <class J>
SourceError invalid_type(const J& v, std::string_view expected) {
  return SourceError::json(
      fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected));
}

}  // namespace quire::book_source
