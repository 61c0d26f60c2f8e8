#pragma once
// JSON reading helpers shared by the record readers: library messages without their
// "[json.exception.…] " tag, and "invalid type" messages naming what was found.
#include <cmath>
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

// A floating-point number as the JSON reader's type errors show it: the shortest digits that
// read back, plain up to 16 integer digits (5.0, 0.001) and with an exponent beyond that
// (1e20, 2.5e-7).
inline std::string float_text(double v) {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  std::string s = fmt::format("{}", v);
  const bool negative = s.front() == '-';
  if (negative) s.erase(0, 1);
  // Digits without the point, and where the point goes (value = 0.DIGITS * 10^point).
  std::string digits;
  long point = 0;
  std::string mantissa = s;
  long exponent = 0;
  if (auto e = s.find('e'); e != std::string::npos) {
    mantissa = s.substr(0, e);
    exponent = std::stol(s.substr(e + 1));
  }
  if (auto dot = mantissa.find('.'); dot != std::string::npos) {
    digits = mantissa.substr(0, dot) + mantissa.substr(dot + 1);
    point = static_cast<long>(dot) + exponent;
  } else {
    digits = mantissa;
    point = static_cast<long>(mantissa.size()) + exponent;
  }
  while (digits.size() > 1 && digits.front() == '0') {
    digits.erase(0, 1);
    --point;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const long length = static_cast<long>(digits.size());
  std::string out;
  if (point >= length && point <= 16) {
    out = digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
          digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (length == 1) {
    out = digits + "e" + std::to_string(point - 1);
  } else {
    out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(point - 1);
  }
  return (negative ? "-" : "") + out;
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
      // A signed zero is what the parser makes of "-0", which is read as a float.
      if (v.template get<std::int64_t>() == 0) return "floating point `-0.0`";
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
