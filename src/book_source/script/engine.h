#pragma once
// Runs book-source scripts: one evaluation = one fresh engine heap holding nothing but
// the bindings below and the bridge to a ScriptHost, bounded in CPU time and memory.
//
//   Bindings b;
//   b.result = Value::of(page_text);
//   b.base_url = url;
//   auto v = evaluate("result.replace(/\\s+/g, '')", b, host);  // Result<Value>
//
// The value is the script's completion value (the value of its last expression
// statement). ES2015 arrow functions, let/const and template literals are lowered to the
// engine's ES5 first (lower.h).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "book_source/script/host.h"
#include "book_source/script/value.h"
#include "runtime/app_error.h"

namespace quire::book_source::script {

inline constexpr std::string_view kTimeoutText = "脚本超时";
inline constexpr std::string_view kMemoryText = "脚本内存不足";
inline constexpr std::string_view kBrowserText = "此书源需要网页验证，暂不支持";
inline constexpr std::string_view kCancelledText = "脚本已取消";
// A script's own error message is cut to this many characters.
inline constexpr std::size_t kMaxErrorChars = 200;

// The names in scope. Optional ones are left undefined when not given.
struct Bindings {
  Value result;                                 // the previous step's value (or the content)
  std::string src;                              // the raw text of the current page
  std::string base_url;                         // the address of the current page
  std::optional<std::string> key;               // the search keyword
  std::optional<double> page;                   // the page number, from 1
  std::optional<std::string> title;             // the current chapter's title
  std::optional<std::string> next_chapter_url;  // the following chapter's address
  // Records as JSON objects; `source` should hold at least "bookSourceUrl". A null book
  // or chapter leaves the name undefined.
  nlohmann::ordered_json source = nlohmann::ordered_json::object();
  nlohmann::ordered_json book;
  nlohmann::ordered_json chapter;
};

struct Limits {
  std::chrono::milliseconds cpu{5000};         // thread CPU time of the evaluation
  std::size_t memory = std::size_t{64} << 20;  // bytes the heap may hold at once
};

// Evaluates a script. Errors: kTimeoutText, kMemoryText, kBrowserText, kCancelledText,
// or the script's own error ("TypeError: …", a thrown value) cut to kMaxErrorChars.
Result<Value> evaluate(std::string_view code, const Bindings& bindings, ScriptHost& host,
                       const Limits& limits = {});

// Compiles the script (after lowering, unless `lower` is false) without running it: the
// compiler's message when it is not a program the engine can run. For import, to tell
// which sources can work.
Result<void> compile_check(std::string_view code, bool lower = true);

// True when the script calls something that needs a browser, a captcha or a font
// (startBrowser, startBrowserAwait, getVerificationCode, queryTTF, queryBase64TTF,
// replaceFont, webView…): such a source cannot work here.
bool needs_browser(std::string_view script);

}  // namespace quire::book_source::script
