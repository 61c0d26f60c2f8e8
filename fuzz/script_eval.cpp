// Any text as a book-source script, run under small limits against a host that answers
// nothing: every evaluation ends with a value or an error, and the engine survives it.
#include "book_source/script/engine.h"
#include "fuzz.h"

using namespace quire::book_source::script;
namespace fuzz = quire::fuzz;

namespace {

// Answers every host call from constants, without I/O or state. Nearly all calls succeed, so a
// script runs on past them into more of the engine. The setters drop their arguments: a script
// that stores a variable and reads it back still gets the fixed answer.
class NullHost : public ScriptHost {
 public:
  // The one call that fails, so scripts also take the engine's path for a host error.
  quire::Result<HttpResponse> fetch(const HttpRequest&) override {
    return quire::fail(quire::AppError::message("offline"));
  }
  quire::Result<std::string> get_string(std::string_view, const Value*, bool) override {
    return std::string("text");
  }
  quire::Result<std::vector<std::string>> get_string_list(std::string_view, const Value*) override {
    return std::vector<std::string>{"a", "b"};
  }
  quire::Result<std::vector<Value>> get_elements(std::string_view, const Value*) override {
    // Handle 1 is the one element handed out here, by parse_html, by select and in the bindings.
    // The element functions ignore the handle they are given, so no handle can be out of range.
    return std::vector<Value>{Value::of(ElementRef{1})};
  }
  void set_content(const Value&, const std::optional<std::string>&) override {}
  quire::Result<ElementRef> parse_html(std::string_view) override { return ElementRef{1}; }
  quire::Result<std::vector<ElementRef>> select(ElementRef, std::string_view) override {
    return std::vector<ElementRef>{ElementRef{1}};
  }
  std::string element_text(ElementRef) override { return "t"; }
  std::string element_html(ElementRef) override { return "<b>t</b>"; }
  std::string element_outer_html(ElementRef) override { return "<p><b>t</b></p>"; }
  std::string element_attr(ElementRef, std::string_view) override { return "v"; }
  std::string get_var(std::string_view) override { return ""; }
  void put_var(std::string_view, std::string_view) override {}
  std::string source_variable() override { return ""; }
  void set_source_variable(std::string_view) override {}
  std::string book_variable() override { return ""; }
  void set_book_variable(std::string_view) override {}
  std::string cookie(std::string_view) override { return "a=1"; }
  void set_cookie(std::string_view, std::string_view) override {}
  void remove_cookies(std::string_view) override {}
  // A miss every time, even after cache_put has reported success.
  std::optional<std::string> cache_get(std::string_view) override { return std::nullopt; }
  quire::Result<void> cache_put(std::string_view, std::string_view, std::int64_t) override {
    return {};
  }
  void cache_delete(std::string_view) override {}
  void log(std::string_view) override {}
  void toast(std::string_view, bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An input of exactly 2048 bytes still runs.
  if (size > 2048) return 0;
  NullHost host;
  Bindings b;
  // A list with a string and an element lets a script reach both kinds of value through its
  // result.
  b.result = Value::list({Value::of("x"), Value::of(ElementRef{1})});
  b.src = "<p>src</p>";
  b.base_url = "https://www.example.com/book/1/";
  b.source = {{"bookSourceUrl", "https://www.example.com"}};
  b.book = {{"name", "n"}};
  Limits limits;
  limits.cpu = std::chrono::milliseconds(100);
  // 8 << 20 is 8,388,608 bytes, or 8 MiB.
  limits.memory = std::size_t{8} << 20;
  auto v = evaluate(fuzz::as_text(data, size), b, host, limits);
  if (v) {
    // Turning the value into text must also survive whatever the script returned; the text itself
    // is not checked.
    std::string t = v->text();
    (void)t;
  } else if (v.error().text().empty()) {
    fuzz::violated("an error without a message", fuzz::as_text(data, size));
  }
  return 0;
}
