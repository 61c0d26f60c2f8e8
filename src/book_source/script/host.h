#pragma once
// What a script reaches outside its heap: everything goes through a ScriptHost that the
// caller provides for one source (and one book, chapter or page of it). A script gets no
// other way out of the engine.
//
// Calls come from the thread that runs the evaluation and block it; several evaluations
// may run at once on different threads, each with its own host or with one host that is
// safe to call from several threads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "book_source/script/value.h"
#include "runtime/app_error.h"

namespace quire::book_source::script {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  // java.ajax and java.connect hand over the url text exactly as the script gave it
  // (a url that may be relative, optionally followed by ",{options}"), for the host to
  // read as any url of the source; `url` is then empty. java.get and java.post give a
  // plain `url` with their own method, body and headers and no redirects followed.
  std::string url_text;
  std::string url;
  std::string method;  // "GET" or "POST" for get/post; empty for url texts
  std::string body;
  Headers headers;
  bool follow_redirects = true;
};

struct HttpResponse {
  int status = 0;
  std::string url;  // the final address
  Headers headers;
  std::string body;  // decoded to UTF-8 text by the host
};

// Text the host hands in (bodies, rule results, records) is UTF-8; what the engine hands
// out is always proper UTF-8.

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;

  // Network, through the source's own HTTP client (its headers, cookies, rate limit,
  // timeout and body cap). An address with a scheme other than http or https never gets
  // here; a relative one is the host's to resolve (against the source or the page).
  virtual Result<HttpResponse> fetch(const HttpRequest& request) = 0;

  // The rule evaluator. `content` null means the current content (the page or element
  // the script runs on, or what set_content put there last).
  virtual Result<std::string> get_string(std::string_view rule, const Value* content,
                                         bool is_url) = 0;
  virtual Result<std::vector<std::string>> get_string_list(std::string_view rule,
                                                           const Value* content) = 0;
  // As a list rule: elements (Value::of(ElementRef)) or plain values of a JSON content.
  virtual Result<std::vector<Value>> get_elements(std::string_view rule, const Value* content) = 0;
  virtual void set_content(const Value& content, const std::optional<std::string>& base_url) = 0;

  // Elements handed out by get_elements and parse_html.
  virtual Result<ElementRef> parse_html(std::string_view html) = 0;
  virtual Result<std::vector<ElementRef>> select(ElementRef element, std::string_view css) = 0;
  virtual std::string element_text(ElementRef element) = 0;
  virtual std::string element_own_text(ElementRef element) { return element_text(element); }
  virtual std::string element_html(ElementRef element) = 0;        // inner markup
  virtual std::string element_outer_html(ElementRef element) = 0;  // the element's own markup
  virtual std::string element_attr(ElementRef element, std::string_view name) = 0;

  // The @put/@get store.
  virtual std::string get_var(std::string_view key) = 0;
  virtual void put_var(std::string_view key, std::string_view value) = 0;

  // Per-source and per-book strings.
  virtual std::string source_variable() = 0;
  virtual void set_source_variable(std::string_view value) = 0;
  virtual std::string book_variable() = 0;
  virtual void set_book_variable(std::string_view value) = 0;

  // The source's cookie jar: "a=1; b=2" for a url.
  virtual std::string cookie(std::string_view url) = 0;
  virtual void set_cookie(std::string_view url, std::string_view cookie) = 0;
  virtual void remove_cookies(std::string_view url) = 0;

  // The source's cache. `seconds` 0 keeps the value without an expiry.
  virtual std::optional<std::string> cache_get(std::string_view key) = 0;
  virtual Result<void> cache_put(std::string_view key, std::string_view value,
                                 std::int64_t seconds) = 0;
  virtual void cache_delete(std::string_view key) = 0;

  // The source's log, and a message for the status line.
  virtual void log(std::string_view message) = 0;
  virtual void toast(std::string_view message, bool long_toast) = 0;

  // Polled while the script runs: true ends it as cancelled.
  virtual bool cancelled() { return false; }
};

}  // namespace quire::book_source::script
