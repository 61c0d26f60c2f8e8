#pragma once
// A value crossing between scripts and the rest of the program.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quire::book_source::script {

// An element the host handed to a script (from get_elements or an HTML parse). The id is
// the host's own and means something only to the host that made it.
struct ElementRef {
  std::uint64_t id = 0;
  friend bool operator==(const ElementRef&, const ElementRef&) = default;
};

struct Value {
  enum class Kind { Undefined, Null, Boolean, Number, String, Bytes, List, Object, Element };

  Kind kind = Kind::Undefined;
  bool boolean = false;
  double number = 0;
  std::string string;  // String: UTF-8 text; Bytes: the raw bytes
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> fields;  // in the script's key order
  ElementRef element;

  static Value null() { return make(Kind::Null); }
  static Value of(bool b) {
    Value v = make(Kind::Boolean);
    v.boolean = b;
    return v;
  }
  static Value of(double d) {
    Value v = make(Kind::Number);
    v.number = d;
    return v;
  }
  static Value of(std::string s) {
    Value v = make(Kind::String);
    v.string = std::move(s);
    return v;
  }
  static Value of(const char* s) { return of(std::string(s)); }
  static Value bytes(std::string b) {
    Value v = make(Kind::Bytes);
    v.string = std::move(b);
    return v;
  }
  static Value list(std::vector<Value> items) {
    Value v = make(Kind::List);
    v.items = std::move(items);
    return v;
  }
  static Value object(std::vector<std::pair<std::string, Value>> fields) {
    Value v = make(Kind::Object);
    v.fields = std::move(fields);
    return v;
  }
  static Value of(ElementRef e) {
    Value v = make(Kind::Element);
    v.element = e;
    return v;
  }
  static Value from_json(const nlohmann::ordered_json& j);

  bool is_nullish() const { return kind == Kind::Undefined || kind == Kind::Null; }
  // The field `key` of an object, or nullptr.
  const Value* field(std::string_view key) const;

  // The value as rule text: strings as they are, whole numbers without a fraction,
  // other numbers in shortest form, true/false, null and undefined as "", a list joined
  // with "\n", an object as JSON. Elements have no text of their own (ask the host):
  // they give "".
  std::string text() const;
  // Objects and lists as JSON (elements and undefined as null, bytes as a number array).
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  static Value make(Kind k) {
    Value v;
    v.kind = k;
    return v;
  }
};

// A number as scripts print it: 40, 2.5, 1e+21, NaN, Infinity.
std::string number_text(double d);

}  // namespace quire::book_source::script
