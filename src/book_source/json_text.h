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

// A floating-point number as type errors show it: the shortest digits that read back, never
// an exponent, and at least one digit after the point (5.0, 1e20 -> 100000000000000000000.0).
inline std::string float_text(double v) {
  std::string s = fmt::format("{}", v);
  if (auto e = s.find('e'); e != std::string::npos) {
    const bool negative = s.front() == '-';
    std::string mantissa = s.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    const long exponent = std::stol(s.substr(e + 1));
    std::string digits = mantissa;
    long int_len = static_cast<long>(mantissa.size());
    if (auto dot = mantissa.find('.'); dot != std::string::npos) {
      digits = mantissa.substr(0, dot) + mantissa.substr(dot + 1);
      int_len = static_cast<long>(dot);
    }
    const long point = int_len + exponent;
    const long size = static_cast<long>(digits.size());
    std::string out;
    if (point <= 0) {
      out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= size) {
      out = digits + std::string(static_cast<std::size_t>(point - size), '0');
    } else {
      out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
            digits.substr(static_cast<std::size_t>(point));
    }
    s = (negative ? "-" : "") + out;
  }
  if (s.find('.') == std::string::npos && s.find_first_of("0123456789") != std::string::npos) {
    s += ".0";
  }
  return s;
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
      return fmt::format("floating point `{}`", float_text(v.template get<double>()));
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
