/*
 * Turns script values into text and JSON and builds them from JSON. Both directions recurse
 * through lists and objects, and the text of an object is its JSON. Numbers take two routes:
 * number_text lays them out as JavaScript does, while to_json picks an integer or a floating-point
 * JSON number. A trip through JSON does not keep each kind: bytes come back as a list of numbers,
 * and undefined and elements as null.
 */
#include "book_source/script/value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quire::book_source::script {

std::string number_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Negative zero also prints as "0".
  if (d == 0) return "0";
  std::string sign = d < 0 ? "-" : "";
  double a = std::fabs(d);
  // Shortest digits and exponent, then laid out as scripts print numbers.
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. For
  // 1234.5 the digits are 12345, exp10 is 3 and n is 4.
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = std::atoi(sci.c_str() + e + 1);
  int k = static_cast<int>(digits.size());
  int n = exp10 + 1;  // the decimal point sits after n digits
  std::string out;
  // Whole numbers are filled with zeros: 100 has the digit 1 and n = 3.
  if (k <= n && n <= 21) {
    out = digits + std::string(n - k, '0');
  } else if (0 < n && n <= 21) {
    out = digits.substr(0, n) + "." + digits.substr(n);
  } else if (-6 < n && n <= 0) {
    // Small fractions: 0.00025 has the digits 25 and n = -3, so three zeros follow the point.
    out = "0." + std::string(-n, '0') + digits;
  } else {
    // Exponent form for the rest, such as 1.5e-7, where n is -6.
    std::string m = digits.substr(0, 1);
    if (k > 1) m += "." + digits.substr(1);
    out = m + "e" + (n - 1 >= 0 ? "+" : "-") + std::to_string(std::abs(n - 1));
  }
  return sign + out;
}

// With duplicate keys the first one wins here, whereas to_json keeps the last. The pointer is into
// fields and does not survive a change to them.
const Value* Value::field(std::string_view key) const {
  for (const auto& [k, v] : fields)
    if (k == key) return &v;
  return nullptr;
}

std::string Value::text() const {
  switch (kind) {
    case Kind::Undefined:
    case Kind::Null:
    case Kind::Element:
      return "";
    case Kind::Boolean:
      return boolean ? "true" : "false";
    case Kind::Number:
      return number_text(number);
    case Kind::String:
    case Kind::Bytes:
      return string;
    case Kind::List: {
      std::string out;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += '\n';
        out += items[i].text();
      }
      return out;
    }
    case Kind::Object:
      // The replace handler matters: by default dump throws on text that is not valid UTF-8.
      return to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return "";
}

nlohmann::ordered_json Value::to_json() const {
  using J = nlohmann::ordered_json;
  switch (kind) {
    case Kind::Undefined:
    case Kind::Null:
    case Kind::Element:
      return nullptr;
    case Kind::Boolean:
      return boolean;
    case Kind::Number:
      if (!std::isfinite(number)) return nullptr;
      // Whole numbers below 2^53 become integers, so 40 is written as 40 and not 40.0.
      if (number == std::trunc(number) && std::fabs(number) < 9007199254740992.0)
        return static_cast<std::int64_t>(number);
      return number;
    case Kind::String:
      return string;
    case Kind::Bytes: {
      J a = J::array();
      // Bytes are written as signed values: FF becomes -1.
      for (unsigned char c : string) a.push_back(static_cast<int>(static_cast<signed char>(c)));
      return a;
    }
    case Kind::List: {
      J a = J::array();
      for (const auto& v : items) a.push_back(v.to_json());
      return a;
    }
    case Kind::Object: {
      J o = J::object();
      for (const auto& [k, v] : fields) o[k] = v.to_json();
      return o;
    }
  }
  return nullptr;
}

Value Value::from_json(const nlohmann::ordered_json& j) {
  if (j.is_null()) return null();
  if (j.is_boolean()) return of(j.get<bool>());
  if (j.is_number()) return of(j.get<double>());
  if (j.is_string()) return of(j.get<std::string>());
  if (j.is_array()) {
    std::vector<Value> v;
    v.reserve(j.size());
    for (const auto& e : j) v.push_back(from_json(e));
    return list(std::move(v));
  }
  std::vector<std::pair<std::string, Value>> f;
  for (const auto& [k, e] : j.items()) f.emplace_back(k, from_json(e));
  return object(std::move(f));
}

}  // namespace quire::book_source::script
